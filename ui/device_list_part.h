#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <span>
#include <vector>

#include "frontend/command_engine.h"
#include "frontend/watched_device.h"
#include "protocol/device_record.h"
#include "protocol/device_table.h"

class DeviceListModel;
class DeviceSortProxy;
class DeviceListView;
class QAction;
class QKeyEvent;
class QLineEdit;

// The actions of the window that work on the list.
struct DeviceListActions {
    QAction* findInList = nullptr;
    QAction* copyRow = nullptr;
    QAction* copyMac = nullptr;
    QAction* copyIp = nullptr;
    QAction* exportList = nullptr;
    // The window's commands on the selected devices, offered first in the
    // list's context menu (greyed as they are in the window's menu).
    QList<QAction*> deviceCommands;
};

// The device list of the window: its model, the sorting and filtering
// proxy, the view, the selection kept on its devices by MAC address, the
// filter, copying, the context menu, the export, the columns' saved state
// and the count of devices listed. In the filter, Esc clears it, and Down,
// Enter and Return go to the list.
class DeviceListPart : public QObject {
    Q_OBJECT

public:
    DeviceListPart(DeviceListView* view, QLineEdit* filter, const DeviceListActions& actions,
                   QObject* parent = nullptr);

    DeviceListView* View() const { return view_; }
    // The width that shows every column whole.
    int PreferredWidth() const { return preferredWidth_; }
    void RestoreHeader(const QByteArray& state);
    QByteArray SaveHeader() const;

    // Shows these devices, keeping the rows of devices still there in place
    // and the selection on its devices; when they are gone, nothing is
    // selected. A live list (a search still under way) only keeps the
    // selection where it was: it selects nothing new.
    // unheard: the devices a watch over the fleet knows that its last
    // searches did not hear; those not among devices stay listed, greyed.
    void ShowDevices(std::span<const quorvel::DeviceSnapshot> devices, bool live,
                     std::span<const quorvel::WatchedDevice> unheard = {});

    // The MAC address of the selected row's device; of several, the one the
    // keyboard is on.
    std::optional<quorvel::MacBytes> SelectedMac() const;
    // Every selected row's device, in the order the list shows them.
    std::vector<quorvel::MacBytes> SelectedMacs() const;
    int SelectedCount() const;
    // Whether a selected row is a device listed only as the watch remembers
    // it, which no command reaches.
    bool SelectionUnheard() const;
    // The device of the selected row, as the list holds it.
    std::optional<quorvel::SelectedDevice> SelectedDevice() const;

    // The device's name as the list shows it; empty when it has none.
    QString ListedName(const quorvel::SelectedDevice& device) const;
    // "Dispatch desk (10.0.0.7)", or the address alone for a device without a name.
    QString DeviceLabel(const quorvel::SelectedDevice& device) const;
    // Name, address and MAC address, for a question about the device.
    QString DeviceIdentity(const quorvel::SelectedDevice& device) const;

    // The number of devices listed, shown and selected, as the status bar says it.
    QString CountText() const;

signals:
    void SelectionChanged();
    void CountChanged(const QString& text);
    // What a command of the list did, for the status bar.
    void Outcome(const QString& text);

private:
    void SetUpView();
    void SetUpCommands(const DeviceListActions& actions);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The keys of the filter that leave it: true when key was one.
    bool FilterKey(const QKeyEvent& key);
    // Selects the rows of these devices that the list shows, the keyboard on
    // current's (or the first's); false when none is shown.
    bool SelectDevices(std::span<const quorvel::MacBytes> macs,
                       const std::optional<quorvel::MacBytes>& current);
    // Selects the row of the model's row modelRow, wherever sorting shows it.
    void SelectDeviceRow(int modelRow);
    void ClearSelection();
    // The texts of the selected devices' columns, tab-separated, to the clipboard.
    void CopySelected(std::span<const int> columns);
    // Saves the devices listed as CSV, in the form the command line's --csv writes.
    void ExportList();
    // A click on empty space with nothing selected selects the focused row.
    void SelectFocusedRow();
    void NoteCount() { emit CountChanged(CountText()); }

    DeviceListView* const view_;
    QLineEdit* const filter_;
    DeviceListModel* const devices_;
    DeviceSortProxy* const sortedDevices_;
    int preferredWidth_ = 0;
};
