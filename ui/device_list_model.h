#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <span>
#include <vector>

#include "frontend/watched_device.h"
#include "protocol/device_record.h"
#include "protocol/device_table.h"

// The device list: one row per device of the client's table, in the order
// the devices first answered. A refresh keeps each device's row (so views
// keep their selection on it), changes it in place, appends new devices
// and removes those gone. Devices that did not answer the last search are
// drawn in italics and in a fainter colour that still reads well, their
// tooltip saying when they last answered as far as this list saw: the time
// it first saw each new reply of theirs. So are the devices kept after
// taking a firmware image (restarting, or not verified), their tooltip
// saying which, and the devices a watch over the fleet still knows that the
// table no longer holds, their tooltip saying when they were last seen.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The columns of frontend/device_columns.h, by their numbers.
    enum Column { kName, kPosition, kPorts, kIp, kMac, kVersion, kPassword, kColumnCount };

    explicit DeviceListModel(QObject* parent = nullptr);

    // The time of day the list notes replies by, and tells them against; the
    // system's unless a test sets its own.
    void SetWallClock(std::function<QDateTime()> clock) { wallClock_ = std::move(clock); }

    // unheard: devices a watch over the fleet knows that its last searches
    // did not hear; those that devices does not hold stay listed, greyed.
    void Refresh(std::span<const quorvel::DeviceSnapshot> devices,
                 std::span<const quorvel::WatchedDevice> unheard = {});
    const quorvel::DeviceSnapshot& Device(int row) const { return rows_.at(Index(row)).device; }
    // The row of the device with this MAC address; -1 when none.
    int RowOf(const quorvel::MacBytes& mac) const;
    // How many devices listed are held so.
    int HeldCount(quorvel::DeviceHold hold) const;
    // Whether the row's device is listed only as the watch remembers it: the
    // table no longer holds it, so no command reaches it.
    bool Unheard(int row) const { return rows_.at(Index(row)).unheard; }
    // How many devices listed are so, and how many of them counted as vanished.
    int UnheardCount() const;
    int VanishedCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A row's text in each column, as the list shows it.
    static QString Text(const quorvel::DeviceSnapshot& device, int column);
    // A column's header, translated.
    static QString Header(int column);

    // The least contrast of a silent device's text against the list's background.
    static constexpr double kSilentContrast = 4.5;
    // A silent device's text colour: the palette's greyed text, darkened (or
    // lightened) toward its text until it reads at kSilentContrast.
    static QColor SilentTextColour(const QPalette& palette);

private:
    struct Row {
        quorvel::DeviceSnapshot device;
        QString sharedAddress;   // said when other devices answer at its address
        QDateTime lastAnswered;  // invalid: no reply of its seen
        // Listed from the watch, not the table: when a search last heard it,
        // how many since did not, and whether that made it vanished.
        bool unheard = false;
        QDateTime lastSeen;
        int misses = 0;
        bool vanished = false;
    };
    static std::size_t Index(int row) { return static_cast<std::size_t>(row); }
    QString ToolTip(const Row& row) const;
    // "at 14:03:12" today, else "on 2026-12-16 at 14:03:12".
    QString WhenText(const QDateTime& time) const;

    std::vector<Row> rows_;
    std::function<QDateTime()> wallClock_ = [] { return QDateTime::currentDateTime(); };
};

// Sorts by the column's order of frontend/device_columns.h (names and
// versions in natural order, addresses and ports as numbers), ties by MAC
// address so that the order is the same whatever it was before; unsorted,
// the model's own order.
class DeviceSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortProxy(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
