#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

// Runs one protocol operation at a time on a worker thread while the caller
// waits in a local event loop, so the windows keep painting and timers keep
// running. Which windows take input meanwhile is for the caller to settle,
// by a dialog's modality or by disabling what must not be used. The
// protocol client is touched by one thread at a time: the worker while the
// operation runs, the interface thread otherwise.
class OperationRunner : public QObject {
    Q_OBJECT

public:
    explicit OperationRunner(QObject* parent = nullptr);
    ~OperationRunner() override;

    // How the last call of Run ended.
    enum class End { kDone, kFailed, kRefused };

    // Runs work(stop) on the worker thread and returns its result once it is
    // done. Nothing when it ended by an exception, which Failure() tells, or
    // when it was refused because another operation is still under way (a
    // caller waiting in its event loop can be reached by a second one).
    template <typename Work>
    auto Run(Work&& work) {
        using Result = decltype(work(std::stop_token{}));
        std::optional<Result> result;
        RunOnWorker([&](std::stop_token stop) { result.emplace(work(std::move(stop))); });
        return result;
    }

    End LastEnd() const { return end_; }
    // What the last operation threw, or why it was refused; else empty.
    const QString& Failure() const { return failure_; }

    bool IsRunning() const { return running_; }
    // Asks the operation under way to stop; it ends within 100 ms.
    void RequestStop();

private:
    void RunOnWorker(const std::function<void(std::stop_token)>& job);

    std::stop_source stop_;
    bool running_ = false;
    End end_ = End::kDone;
    QString failure_;
};
