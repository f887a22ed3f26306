#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class QLabel;

namespace Ui {
class TfrmSearch;
}

// The borderless "searching" dialog: it runs the search it is given and
// animates while it waits, closing itself when the search has ended.
class TfrmSearch : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSearch(QWidget* parent = nullptr);
    ~TfrmSearch() override;

    // What the first tick runs; it returns when the search has ended, keeping
    // the interface live meanwhile (OperationRunner).
    void SetSearch(std::function<void()> search) { search_ = std::move(search); }
    // The frame in front, 1 to 9.
    int FrameShown() const { return frameShown_; }
    // When the search starts after the showing, and how long each frame
    // stays; shorter in tests. Takes effect at the next showing.
    void SetTimeline(int firstTickMs, int frameMs);

    // Esc or a close from the window manager asks the search to stop; the
    // dialog closes when it has ended, the devices that answered kept.
    void reject() override;

signals:
    void StopRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void Timer1Timer();
    void FrameTimerTimer();

private:
    // The first tick, which starts the search, comes this long after showing.
    static constexpr int kFirstTickMs = 100;

    void BringToFront(int frame);

    const std::unique_ptr<Ui::TfrmSearch> ui_;
    std::array<QLabel*, 9> images_{};
    QTimer timer1_;
    // Qt never delivers a timer's tick while its own slot still runs, so the
    // frames that ticks of the one timer would advance during the search get
    // a timer of their own, started as the search begins.
    QTimer frameTimer_;
    std::function<void()> search_;
    int firstTickMs_;
    int searchStarted_ = 0;
    int frameStep_ = 0;
    int frameShown_ = 1;
};
