#pragma once

#include <QDialog>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace Ui {
class TfrmKill;
}

// Lets the operator mark ports of the selected device and kill them. Each of
// the sixteen ports has a picture with its number written on it; only as many
// as the device has can be marked. A marked port's number is red. Killed ports
// show the killed picture for a second, then the marks are cleared.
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

    // Ports are numbered 1 to 16.
    bool IsMarked(int port) const;
    bool ShowsKilled(int port) const;

protected:
    void showEvent(QShowEvent* event) override;
    // Clicks on the pictures and the numbers.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void Button1Click();
    void Timer1Timer();

private:
    static constexpr std::size_t kPortCount = 16;

    // A click on port index's picture or number.
    void TogglePort(std::size_t index);
    void SetMarked(std::size_t index, bool marked);
    bool IsMarkedAt(std::size_t index) const;

    const std::unique_ptr<Ui::TfrmKill> ui_;
    std::array<QLabel*, kPortCount> PortImages{};
    std::array<QLabel*, kPortCount> PortLabels{};
    QTimer* Timer1 = nullptr;
    KillPorts killPorts_;
    QString portsText_;
    // While the device is being asked, the marks and Kill stay as they were
    // sent: the nested event loop still lets input reach this dialog.
    bool killing_ = false;
    bool refocusKill_ = false;
};
