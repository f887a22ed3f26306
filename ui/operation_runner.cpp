#include "ui/operation_runner.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>

OperationRunner::OperationRunner(QObject* parent) : QObject(parent) {}

OperationRunner::~OperationRunner() {
    RequestStop();
}

void OperationRunner::RequestStop() {
    stop_.request_stop();
}

void OperationRunner::RunOnWorker(const std::function<void(std::stop_token)>& job) {
    // One operation at a time: the client serves one thread at a time.
    if (running_) {
        end_ = End::kRefused;
        failure_ = tr("another operation is under way");
        return;
    }
    running_ = true;
    stop_ = std::stop_source();
    // Told when it has ended: an operation refused meanwhile has its own word.
    End end = End::kDone;
    QString failure;
    QEventLoop loop;
    std::jthread worker([&job, &loop, &end, &failure, stop = stop_.get_token()] {
        // An exception must not end the program from this thread: it is the
        // operation's failure, told to the caller.
        try {
            job(stop);
        } catch (const std::exception& error) {
            end = End::kFailed;
            failure = QString::fromLocal8Bit(error.what());
        } catch (...) {
            end = End::kFailed;
            failure = tr("unknown exception");
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    running_ = false;
    end_ = end;
    failure_ = failure;
}
