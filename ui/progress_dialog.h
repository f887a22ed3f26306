#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "firmware/firmware_upload.h"
#include "frontend/device_password.h"
#include "protocol/result_code.h"

namespace Ui {
class TfrmProgress;
}

// The borderless dialog of a firmware upgrade: shown modally, it runs the
// upgrade it was given, follows it with a bar and a percentage, reports the
// outcome and closes itself.
class TfrmProgress : public QDialog {
    Q_OBJECT

public:
    // Runs the upgrade of the device at ip with the image file and returns
    // its result, filling receipt; progress is called on whatever thread the
    // upgrade runs. The main window runs it on its worker thread.
    using Upgrade = std::function<quorvel::DevResult(
        const QString& ip, const QString& file, std::string_view password,
        const quorvel::ProgressCallback& progress, quorvel::UploadReceipt& receipt)>;

    explicit TfrmProgress(QWidget* parent = nullptr);
    ~TfrmProgress() override;

    void SetUpgrade(Upgrade upgrade) { upgrade_ = std::move(upgrade); }
    // The result of the last showing.
    quorvel::DevResult LastResult() const { return lastResult_; }
    // What it told of the last showing's result; empty when nothing.
    const QString& LastMessage() const { return lastMessage_; }

    // Filled in by the command before each showing. The password is wiped
    // once the upgrade has used it.
    QString UpgradeIp;
    QString UpgradeFile;
    quorvel::DevicePassword UpgradePassword;

    // Only the end of the upgrade closes it: Stop, Esc or a close from the
    // window manager asks the upgrade to stop.
    void reject() override {}

signals:
    // A new percentage of the upgrade under way, from the thread it runs on.
    void UpgradeProgressed(int percent);
    // The operator asked the upgrade under way to stop.
    void StopRequested();

public slots:
    void ShowUpgradeProgress(int percent);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void Timer1Timer();

private:
    // The first tick, which starts the upgrade, comes this soon after showing.
    static constexpr int kFirstTickMs = 10;

    void SetLabel(const QString& text);
    void AskStop();

    const std::unique_ptr<Ui::TfrmProgress> ui_;
    QTimer timer1_;
    Upgrade upgrade_;
    // The last percentage sent on, so that the dialog repaints once per step
    // rather than once per block of the image.
    std::atomic<int> lastReported_{-1};
    quorvel::DevResult lastResult_ = quorvel::DEV_OK;
    QString lastMessage_;
    bool running_ = false;
    bool stopAsked_ = false;
};
