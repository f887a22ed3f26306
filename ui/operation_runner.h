#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

class QEventLoop;

// Runs one protocol operation at a time on a worker thread while the caller
// waits in a local event loop, so the windows keep painting and timers keep
// running. Input to the windows behind the operation is swallowed meanwhile:
// to the operator they are as modal as if the operation ran here. The
// protocol client is touched by one thread at a time: the worker while the
// operation runs, the interface thread otherwise.
class OperationRunner : public QObject {
    Q_OBJECT

public:
    explicit OperationRunner(QObject* parent = nullptr);
    ~OperationRunner() override;

    // Runs work(stop) on the worker thread and returns its result once it is
    // done. Windows listed in open() keep their input (a dialog that is up).
    template <typename Work>
    auto Run(Work&& work) {
        using Result = decltype(work(std::stop_token{}));
        std::optional<Result> result;
        RunOnWorker([&](std::stop_token stop) { result.emplace(work(std::move(stop))); });
        return std::move(*result);
    }

    bool IsRunning() const { return running_; }
    // Asks the operation under way to stop; it ends within 100 ms.
    void RequestStop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunOnWorker(const std::function<void(std::stop_token)>& job);

    std::stop_source stop_;
    bool running_ = false;
};
