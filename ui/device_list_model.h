#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <span>
#include <vector>

#include "protocol/device_record.h"
#include "protocol/device_table.h"

// The device list: one row per device of the client's table, in the order
// the devices first answered. A refresh keeps each device's row (so views
// keep their selection on it), changes it in place, appends new devices
// and removes those gone.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kPosition, kPorts, kIp, kMac, kVersion, kPassword, kColumnCount };
    // What a column sorts by: addresses and versions as numbers.
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit DeviceListModel(QObject* parent = nullptr);

    void Refresh(std::span<const quorvel::DeviceSnapshot> devices);
    const quorvel::DeviceSnapshot& Device(int row) const { return rows_.at(Index(row)).device; }
    // The row of the device with this MAC address; -1 when none.
    int RowOf(const quorvel::MacBytes& mac) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A row's text in each column, as the list shows it.
    static QString Text(const quorvel::DeviceSnapshot& device, int column);

private:
    struct Row {
        quorvel::DeviceSnapshot device;
        QString sharedAddress;  // said when other devices answer at its address
    };
    static std::size_t Index(int row) { return static_cast<std::size_t>(row); }

    std::vector<Row> rows_;
};

// Sorts by DeviceListModel::kSortRole, ties by MAC address so that the order
// is the same whatever it was before; unsorted, the model's own order.
class DeviceSortProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortProxy(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
