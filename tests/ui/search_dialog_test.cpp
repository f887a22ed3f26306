#include "ui/search_dialog.h"

#include <QTest>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "main_form_for_test.h"
#include "qt_test_registry.h"
#include "ui/operation_runner.h"

class SearchDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesFollowTheTimelineWhileTheSearchRuns();
    void escapeDoesNotEndTheSearch();

private:
    // A search that waits on the worker thread for the given time.
    void SetSearchOf(std::chrono::milliseconds length);
    // The frame in front at each of the given times after the showing.
    std::map<int, int> FramesAt(const std::vector<int>& times);

    std::unique_ptr<QMainWindow> mainForm_;
    std::unique_ptr<TfrmSearch> dialog_;
    OperationRunner runner_;
};

void SearchDialogTest::init() {
    mainForm_ = ShowMainForm();
    dialog_ = std::make_unique<TfrmSearch>(mainForm_.get());
}

void SearchDialogTest::cleanup() {
    dialog_.reset();
    mainForm_.reset();
}

void SearchDialogTest::SetSearchOf(std::chrono::milliseconds length) {
    dialog_->SetSearch([this, length] {
        runner_.Run([length](std::stop_token) {
            std::this_thread::sleep_for(length);
            return 0;
        });
    });
}

std::map<int, int> SearchDialogTest::FramesAt(const std::vector<int>& times) {
    std::map<int, int> frames;
    for (const int ms : times)
        QTimer::singleShot(ms, dialog_.get(),
                           [this, &frames, ms] { frames[ms] = dialog_->FrameShown(); });
    dialog_->exec();
    return frames;
}

void SearchDialogTest::framesFollowTheTimelineWhileTheSearchRuns() {
    // The search begins 100 ms after the showing; frame 2 comes at 800 ms,
    // then one every 700 ms up to frame 9 at 5.7 s, which stays.
    // Ticks can come late, never early: each time is checked against the
    // frame that must be in front by then and the one that cannot be yet.
    SetSearchOf(std::chrono::milliseconds(6600));
    const auto frames = FramesAt({50, 700, 1400, 6250});
    QCOMPARE(frames.at(50), 1);
    QCOMPARE(frames.at(700), 1);
    QCOMPARE(frames.at(1400), 2);
    QCOMPARE(frames.at(6250), 9);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));

    // A new showing starts over from the first frame.
    SetSearchOf(std::chrono::milliseconds(300));
    QCOMPARE(FramesAt({50}).at(50), 1);
}

void SearchDialogTest::escapeDoesNotEndTheSearch() {
    SetSearchOf(std::chrono::milliseconds(1000));
    bool visibleAfterEscape = false;
    QTimer::singleShot(400, dialog_.get(), [&] {
        QTest::keyClick(dialog_.get(), Qt::Key_Escape);
        visibleAfterEscape = dialog_->isVisible();
    });
    dialog_->exec();
    QVERIFY(visibleAfterEscape);
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
}

QUORVEL_QTEST(SearchDialogTest)
#include "search_dialog_test.moc"
