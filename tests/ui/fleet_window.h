#pragma once

// The application's forms against a simulated fleet on loopback, with the
// message-box and dialog seams armed: what the tests of the main window's
// commands start from.

#include <QAction>
#include <QString>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/running_simulator.h"
#include "support/loopback_fleet.h"
#include "support/scaled_clock.h"
#include "ui/application_forms.h"
#include "ui/dialog_seam.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace quorvel::test {

// The device the window tests give the password "pw": 127.0.0.12.
inline constexpr std::uint8_t kPasswordDevice = 2;

// Answers a dialog as an operator would: types into Edit1, presses a button.
DialogSeam::Answer TypeAnswer(const QString& text, const char* button = "Button1");
DialogSeam::Answer CancelAnswer();

// How much faster than real time the window's client counts: a one-second
// search takes 200 ms, a 5-s command deadline one second. Loopback answers
// take a few ms, tens under a sanitizer on a loaded machine: far inside.
inline constexpr std::uint32_t kWindowClockFactor = 5;

class FleetWindow {
public:
    // The main window shown, searches of one (scaled) second, a short search
    // animation, no fleet yet.
    FleetWindow();
    ~FleetWindow();
    FleetWindow(const FleetWindow&) = delete;
    FleetWindow& operator=(const FleetWindow&) = delete;

    // Replaces the fleet (an empty one falls silent) at the same port; the
    // window's client is made for the first.
    void StartFleet(std::vector<DeviceConfig> devices, const SimConfig& settings = {});
    RunningSimulator& Fleet() { return *fleet_; }
    // The clock of the window's client; Real() turns its times into real ones.
    ScaledClock& ClientClock() { return clock_; }

    ApplicationForms& Forms() const { return *forms_; }
    TfrmMain* Main() const { return forms_->frmMain(); }
    MessageBoxSeam& MessageSeam() { return *messages_; }
    DialogSeam& Dialogs() { return *dialogs_; }
    // From now on the boxes, or the dialogs, come up as the operator sees
    // them, each in its own modal loop, until something closes them.
    void DisarmMessageSeam() { messages_.reset(); }
    void DisarmDialogSeam() { dialogs_.reset(); }

    void Search() { Main()->Searchalldevice1Click(); }
    QTableView* List() const;
    QAction* Action(const char* name) const;
    QString Cell(int row, int column) const {
        return List()->model()->index(row, column).data().toString();
    }
    int SelectedRow() const;
    // The row showing this address; -1 when none does.
    int RowOfAddress(const QString& address) const;
    // Searches and selects the device at address.
    bool SelectDevice(const QString& address);
    std::vector<QString> Messages() const;

private:
    // Each window starts from the defaults, not from a window before it.
    bool settingsCleared_;
    // Outlives the client, which the forms own.
    ScaledClock clock_{kWindowClockFactor};
    std::unique_ptr<ApplicationForms> forms_;
    std::unique_ptr<MessageBoxSeam> messages_;
    std::unique_ptr<DialogSeam> dialogs_;
    std::optional<RunningSimulator> fleet_;
};

}  // namespace quorvel::test
