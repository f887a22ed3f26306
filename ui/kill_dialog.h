#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>

class PortMarksModel;
class QTimer;

namespace Ui {
class TfrmKill;
}

// Lets the operator mark ports of the selected device and kill them. The ports
// stand in rows of eight, each a picture with its number written on it: 16 for
// a device of up to 16 ports, 32 for a larger one; only as many as the device
// has can be marked, by mouse or keyboard (PortGridView). The marks live in a
// PortMarksModel. Killed ports show the killed picture for a second, then the
// marks are cleared.
class TfrmKill : public QDialog {
    Q_OBJECT

public:
    // Kills the ports of the device selected in the main window: true when the
    // device confirmed. It asks for the password and shows the failure messages
    // itself, and may run a nested event loop while the dialog stays up.
    using KillPorts = std::function<bool(std::uint32_t mask)>;

    explicit TfrmKill(QWidget* parent = nullptr);
    ~TfrmKill() override;

    void SetKillPorts(KillPorts killPorts);
    // The selected row's "Ports" text: how many ports the device has, read at
    // every showing.
    void SetPortsText(const QString& portsText);

    // Ports are numbered 1 to 32.
    bool IsMarked(int port) const;
    bool ShowsKilled(int port) const;
    const PortMarksModel& Ports() const { return *ports_; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void Button1Click();
    void Timer1Timer();

private:
    const std::unique_ptr<Ui::TfrmKill> ui_;
    PortMarksModel* ports_ = nullptr;
    QTimer* Timer1 = nullptr;
    KillPorts killPorts_;
    QString portsText_;
    // While the device is being asked, the marks (frozen in the model) and
    // Kill stay as they were sent: the nested event loop still lets input
    // reach this dialog.
    bool killing_ = false;
    bool refocusKill_ = false;
};
