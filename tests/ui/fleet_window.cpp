/*
 * Builds what the window tests start from: the stored settings cleared, the forms and both seams
 * made, and the main window shown with a one-second search. StartFleet then starts or replaces the
 * loopback simulator and gives the main window a client once. The other helpers find the device
 * list by its object name and a row by the address in column 3.
 */
#include "fleet_window.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "support/test_secret.h"
#include "ui/search_dialog.h"

namespace quorvel::test {

// text is copied into the answer, but button is kept as a pointer: it must still point at its
// string when the answer runs.
DialogSeam::Answer TypeAnswer(const QString& text, const char* button) {
    return [text, button](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        QTest::keyClicks(edit, text);
        dialog.findChild<QPushButton*>(QLatin1String(button))->click();
    };
}

DialogSeam::Answer CancelAnswer() {
    return [](QDialog& dialog) { dialog.reject(); };
}

// settingsCleared_ is declared first, so the settings are cleared before the forms are made.
FleetWindow::FleetWindow()
    : settingsCleared_((QSettings().clear(), true)),
      forms_(std::make_unique<ApplicationForms>()),
      messages_(std::make_unique<MessageBoxSeam>()),
      dialogs_(std::make_unique<DialogSeam>()) {
    Main()->SetSearchSeconds(1);
    // The animation is not under test here; the search starts at once.
    forms_->frmSearch()->SetTimeline(1, 20);
    Main()->show();
}

// The forms, and the client they own, go before the simulator they talk to.
FleetWindow::~FleetWindow() {
    dialogs_.reset();
    messages_.reset();
    forms_.reset();
    fleet_.reset();
}

void FleetWindow::StartFleet(std::vector<DeviceConfig> devices, const SimConfig& settings) {
    // The port of a running fleet is kept, so the client made for the first fleet still reaches
    // its replacement.
    const std::uint16_t port = fleet_ ? fleet_->Port() : 0;
    fleet_.reset();
    SimConfig config = settings;
    config.secret = TestSecret();
    config.devices = std::move(devices);
    fleet_.emplace(std::move(config), port);
    if (!fleet_->Ok())
        qFatal("The simulated fleet did not start: %s", fleet_->Error().c_str());
    // Only the first fleet gets a client.
    if (Main()->Client() != nullptr)
        return;
    ClientSettings client;
    client.devicePort = fleet_->Port();
    client.broadcastAddress = {127, 255, 255, 255};
    Main()->SetClient(
        std::make_unique<ProtocolClient>(TestSecret(), std::move(client), clock_, nullptr));
}

QTableView* FleetWindow::List() const {
    return Main()->findChild<QTableView*>(QStringLiteral("ListView1"));
}

QAction* FleetWindow::Action(const char* name) const {
    return Main()->findChild<QAction*>(QLatin1String(name));
}

int FleetWindow::SelectedRow() const {
    const auto rows = List()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

int FleetWindow::RowOfAddress(const QString& address) const {
    for (int row = 0; row < List()->model()->rowCount(); ++row) {
        if (Cell(row, 3) == address)
            return row;
    }
    return -1;
}

bool FleetWindow::SelectDevice(const QString& address) {
    Search();
    const int row = RowOfAddress(address);
    if (row < 0)
        return false;
    List()->selectRow(row);
    return true;
}

std::vector<QString> FleetWindow::Messages() const {
    std::vector<QString> texts;
    for (const auto& message : messages_->Messages())
        texts.push_back(message.text);
    return texts;
}

}  // namespace quorvel::test
