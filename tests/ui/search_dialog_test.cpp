#include "ui/search_dialog.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "ui/operation_runner.h"
#include "window_system.h"

namespace {

// A short timeline: the search begins 20 ms after the showing, frame 2 comes
// 40 ms later, then one every 40 ms up to frame 9 at 340 ms, which stays.
constexpr int kFirstTickMs = 20;
constexpr int kFrameMs = 40;

// When frame (2 to 9) is due after the showing.
int FrameDueMs(int frame, int firstTickMs = kFirstTickMs, int frameMs = kFrameMs) {
    return firstTickMs + (frame - 1) * frameMs;
}

// Ticks can come late, never early. The dialog's timers are precise ones;
// the millisecond allowed is the rounding of the two clocks.
bool NotBeforeDue(qint64 atMs, int dueMs) {
    return atMs >= dueMs - 1;
}

// A frame seen in front, and when after the showing it was first seen.
struct Sighting {
    int frame;
    qint64 atMs;
};

}  // namespace

class SearchDialogTest : public QObject {
    Q_OBJECT

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void init();
    void cleanup();

    void framesFollowTheTimelineWhileTheSearchRuns();
    void theProductTimelineBringsFrame2After800Ms();
    void escapeOrACloseAsksTheSearchToStop_data();
    void escapeOrACloseAsksTheSearchToStop();

private:
    // A search that runs on the worker thread until ended is ready (at most
    // 10 s), then for another linger.
    void SetSearchUntil(std::shared_future<void> ended, std::chrono::milliseconds linger);
    // Shows the dialog and looks at the frame in front every millisecond
    // until it closes: each change, in order. onSighting sees each one.
    std::vector<Sighting> WatchFrames(const std::function<void(int frame)>& onSighting = {});

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmSearch> dialog_;
    OperationRunner runner_;
    // Started as the dialog is shown, before it starts its own timer.
    QElapsedTimer sinceShowing_;
};

void SearchDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmSearch>(mainForm_.get());
    dialog_->SetTimeline(kFirstTickMs, kFrameMs);
    dialog_->installEventFilter(this);
}

bool SearchDialogTest::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_.get() && event->type() == QEvent::Show && !event->spontaneous())
        sinceShowing_.start();
    return false;
}

void SearchDialogTest::cleanup() {
    dialog_.reset();
    mainForm_.reset();
}

void SearchDialogTest::SetSearchUntil(std::shared_future<void> ended,
                                      std::chrono::milliseconds linger) {
    dialog_->SetSearch([this, ended, linger] {
        runner_.Run([ended, linger](std::stop_token) {
            ended.wait_for(std::chrono::seconds(10));
            std::this_thread::sleep_for(linger);
            return 0;
        });
    });
}

std::vector<Sighting> SearchDialogTest::WatchFrames(const std::function<void(int)>& onSighting) {
    std::vector<Sighting> sightings;
    sinceShowing_.invalidate();
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    connect(&look, &QTimer::timeout, this, [&] {
        if (!sinceShowing_.isValid() || !dialog_->isVisible())
            return;
        const int frame = dialog_->FrameShown();
        if (!sightings.empty() && sightings.back().frame == frame)
            return;
        // A late look makes a frame look late, never early.
        sightings.push_back({frame, sinceShowing_.elapsed()});
        if (onSighting)
            onSighting(frame);
    });
    look.start();
    dialog_->exec();
    return sightings;
}

void SearchDialogTest::framesFollowTheTimelineWhileTheSearchRuns() {
    // The search outlasts frame 9 by a few frames.
    std::promise<void> nineShown;
    SetSearchUntil(nineShown.get_future().share(), std::chrono::milliseconds(3 * kFrameMs));
    const auto sightings = WatchFrames([&](int frame) {
        if (frame == 9)
            nineShown.set_value();
    });
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    // Frames 1 to 9, each in turn, none skipped; 9 stays to the end.
    std::vector<int> frames;
    for (const Sighting& sighting : sightings)
        frames.push_back(sighting.frame);
    QCOMPARE(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // No frame before it is due.
    for (const Sighting& sighting : sightings) {
        if (sighting.frame == 1)
            continue;
        const int due = FrameDueMs(sighting.frame);
        QVERIFY2(NotBeforeDue(sighting.atMs, due),
                 qPrintable(QStringLiteral("frame %1 at %2 ms, due at %3 ms")
                                .arg(sighting.frame)
                                .arg(sighting.atMs)
                                .arg(due)));
    }

    // A new showing starts over from the first frame.
    std::promise<void> firstSeen;
    SetSearchUntil(firstSeen.get_future().share(), std::chrono::milliseconds(0));
    bool told = false;
    const auto again = WatchFrames([&](int) {
        if (!std::exchange(told, true))
            firstSeen.set_value();
    });
    QVERIFY(!again.empty());
    QCOMPARE(again.front().frame, 1);
}

void SearchDialogTest::theProductTimelineBringsFrame2After800Ms() {
    // The search begins 100 ms after the showing, frames follow every 700 ms.
    dialog_ = std::make_unique<TfrmSearch>(mainForm_.get());
    dialog_->installEventFilter(this);
    std::promise<void> secondShown;
    SetSearchUntil(secondShown.get_future().share(), std::chrono::milliseconds(0));
    const auto sightings = WatchFrames([&](int frame) {
        if (frame == 2)
            secondShown.set_value();
    });
    QCOMPARE(sightings.size(), 2u);
    QCOMPARE(sightings[0].frame, 1);
    QCOMPARE(sightings[1].frame, 2);
    QVERIFY2(NotBeforeDue(sightings[1].atMs, FrameDueMs(2, 100, 700)),
             qPrintable(QString::number(sightings[1].atMs)));
}

void SearchDialogTest::escapeOrACloseAsksTheSearchToStop_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Esc") << 0;
    QTest::newRow("window manager's close") << 1;
    QTest::newRow("Stop") << 2;
}

void SearchDialogTest::escapeOrACloseAsksTheSearchToStop() {
    QFETCH(int, how);
    connect(dialog_.get(), &TfrmSearch::StopRequested, &runner_, &OperationRunner::RequestStop);
    bool stopped = false;
    dialog_->SetSearch([this, &stopped] {
        runner_.Run([&stopped](std::stop_token stop) {
            // A search that goes on until stopped, for 10 s at most.
            for (int wait = 0; wait < 1000 && !stop.stop_requested(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stopped = stop.stop_requested();
            return 0;
        });
    });
    bool visibleAfterAsking = false;
    QTimer::singleShot(2 * kFirstTickMs + 50, dialog_.get(), [&] {
        if (how == 0)
            QTest::keyClick(dialog_->windowHandle(), Qt::Key_Escape);
        else if (how == 1)
            CloseFromWindowSystem(dialog_.get());
        else
            ClickThroughWindowSystem(dialog_->findChild<QPushButton*>(QStringLiteral("btnStop")));
        // Up until the search has ended.
        visibleAfterAsking = dialog_->isVisible();
    });
    dialog_->exec();
    QVERIFY(stopped);
    QVERIFY(visibleAfterAsking);
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
}

QUORVEL_QTEST(SearchDialogTest)
#include "search_dialog_test.moc"
