#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

class QEventLoop;

// Runs one protocol operation at a time on a worker thread while the caller
// waits in a local event loop, so the windows keep painting and timers keep
// running. Meanwhile input reaches only a modal dialog that is up and the
// window that shows the operation (SetInputWindow); the others are as modal
// as if the operation ran here. Input is told apart by the window it is for,
// as the window system addresses it. A close is not input: it still reaches
// the main window, which stops the operation. The protocol client is touched
// by one thread at a time: the worker while the operation runs, the interface
// thread otherwise.
class OperationRunner : public QObject {
    Q_OBJECT

public:
    explicit OperationRunner(QObject* parent = nullptr);
    ~OperationRunner() override;

    // Runs work(stop) on the worker thread and returns its result once it is
    // done; nothing when it ended by an exception, which Failure() tells.
    template <typename Work>
    auto Run(Work&& work) {
        using Result = decltype(work(std::stop_token{}));
        std::optional<Result> result;
        RunOnWorker([&](std::stop_token stop) { result.emplace(work(std::move(stop))); });
        return result;
    }

    // What the last operation threw, when it ended so; else empty.
    const QString& Failure() const { return failure_; }
    // The window that keeps its input while an operation runs, and from now
    // until it is taken back (nullptr): input to every other window but a
    // modal dialog is swallowed throughout.
    void SetInputWindow(QWidget* window);

    bool IsRunning() const { return running_; }
    // Asks the operation under way to stop; it ends within 100 ms.
    void RequestStop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunOnWorker(const std::function<void(std::stop_token)>& job);
    // The filter is on while an operation runs or a window holds the input.
    void UpdateFilter();

    std::stop_source stop_;
    bool running_ = false;
    QPointer<QWidget> inputWindow_;
    QString failure_;
};
