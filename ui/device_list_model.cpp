#include "ui/device_list_model.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <array>

#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "protocol/ipv4.h"

using quorvel::DeviceSnapshot;

namespace {

// A firmware version's numbers ("2.10.1" after "2.9"), then its text.
QVariant VersionKey(const std::string& version) {
    QVariantList key;
    const QString text = QString::fromLatin1(version);
    for (const QString& part : text.split(QLatin1Char('.'))) {
        bool number = false;
        const qulonglong value = part.toULongLong(&number);
        key.append(number ? QVariant(value) : QVariant(part));
    }
    return key;
}

int CompareKeys(const QVariant& left, const QVariant& right) {
    if (left.userType() == QMetaType::QVariantList && right.userType() == QMetaType::QVariantList) {
        const QVariantList a = left.toList();
        const QVariantList b = right.toList();
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (const int order = CompareKeys(a[i], b[i]); order != 0)
                return order;
        }
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
    if (left.userType() == QMetaType::QString && right.userType() == QMetaType::QString) {
        const int order = left.toString().compare(right.toString(), Qt::CaseInsensitive);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const auto order = QVariant::compare(left, right);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    if (order == QPartialOrdering::Equivalent)
        return 0;
    // Numbers and texts of different kinds: numbers first.
    return left.canConvert<qulonglong>() ? -1 : 1;
}

quint32 AddressKey(const quorvel::Ipv4Bytes& address) {
    return (quint32{address[0]} << 24) | (quint32{address[1]} << 16) | (quint32{address[2]} << 8) |
           quint32{address[3]};
}

}  // namespace

DeviceListModel::DeviceListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString DeviceListModel::Text(const DeviceSnapshot& device, int column) {
    // The devices' texts are 8-bit, as they sent them.
    switch (column) {
        case kName:
            return QString::fromLatin1(device.name);
        case kPosition:
            return QString::fromLatin1(device.position);
        case kPorts:
            return QString::number(device.portCount);
        case kIp:
            return QString::fromStdString(quorvel::FormatIpv4(device.address));
        case kMac:
            return QString::fromStdString(quorvel::MacToText(device.mac));
        case kVersion:
            return QString::fromLatin1(device.version);
        case kPassword:
            return device.passwordSet ? QStringLiteral("Y") : QStringLiteral("N");
        default:
            return {};
    }
}

void DeviceListModel::Refresh(std::span<const DeviceSnapshot> devices) {
    const std::vector<quorvel::SharedAddress> shared = quorvel::SharedAddresses(devices);
    const auto sharedText = [&shared](const DeviceSnapshot& device) {
        const quorvel::SharedAddress* sharing = quorvel::FindSharedAddress(shared, device.address);
        return sharing ? QString::fromStdString(
                             quorvel::SharedAddressMessage(sharing->address, sharing->macs))
                       : QString();
    };

    // Gone devices leave first, from the bottom, so the rows above keep their numbers.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const quorvel::MacBytes& mac = rows_[Index(row)].device.mac;
        const bool present = std::ranges::any_of(
            devices, [&mac](const DeviceSnapshot& device) { return device.mac == mac; });
        if (!present) {
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }
    // Read once: every reply this refresh shows is noted at the same time.
    QDateTime now;
    const auto noted = [this, &now] {
        if (!now.isValid())
            now = wallClock_();
        return now;
    };
    for (const DeviceSnapshot& device : devices) {
        Row fresh{device, sharedText(device), {}};
        const int row = RowOf(device.mac);
        if (row < 0) {
            // A device first seen silent answered before this list knew it: when is unknown.
            if (!device.silent)
                fresh.lastAnswered = noted();
            beginInsertRows({}, rowCount(), rowCount());
            rows_.push_back(std::move(fresh));
            endInsertRows();
            continue;
        }
        // Unchanged rows are left alone: each change repaints.
        Row& held = rows_[Index(row)];
        fresh.lastAnswered = device.replies != held.device.replies ? noted() : held.lastAnswered;
        if (held.device == fresh.device && held.sharedAddress == fresh.sharedAddress)
            continue;
        held = std::move(fresh);
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
}

int DeviceListModel::RowOf(const quorvel::MacBytes& mac) const {
    const auto found =
        std::ranges::find_if(rows_, [&mac](const Row& row) { return row.device.mac == mac; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[Index(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return Text(row.device, index.column());
        case Qt::ToolTipRole: {
            const QString tip = ToolTip(row);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        case Qt::ForegroundRole:
            // Kept in the list, but not heard by the last search that asked it.
            return !row.device.silent ? QVariant()
                                      : QVariant(QGuiApplication::palette().color(
                                            QPalette::Disabled, QPalette::Text));
        case kSortRole:
            switch (index.column()) {
                case kPorts:
                    return row.device.portCount;
                case kIp:
                    return AddressKey(row.device.address);
                case kVersion:
                    return VersionKey(row.device.version);
                default:
                    return Text(row.device, index.column());
            }
        default:
            return {};
    }
}

QString DeviceListModel::ToolTip(const Row& row) const {
    QStringList parts;
    if (row.device.silent) {
        if (!row.lastAnswered.isValid()) {
            parts << tr("Did not answer the last search");
        } else if (row.lastAnswered.date() == wallClock_().date()) {
            parts << tr("Did not answer the last search; last answered at %1")
                         .arg(row.lastAnswered.toString(QStringLiteral("HH:mm:ss")));
        } else {
            parts << tr("Did not answer the last search; last answered on %1 at %2")
                         .arg(row.lastAnswered.toString(QStringLiteral("yyyy-MM-dd")),
                              row.lastAnswered.toString(QStringLiteral("HH:mm:ss")));
        }
    }
    if (!row.sharedAddress.isEmpty())
        parts << row.sharedAddress;
    if (row.device.recordAddress != row.device.address)
        parts << QString::fromStdString(quorvel::RecordAddressMessage(
            row.device.mac, row.device.address, row.device.recordAddress));
    return parts.join(QLatin1Char('\n'));
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const std::array<const char*, kColumnCount> kHeaders{
        QT_TRANSLATE_NOOP("DeviceListModel", "Server Name"),
        QT_TRANSLATE_NOOP("DeviceListModel", "Server Position"),
        QT_TRANSLATE_NOOP("DeviceListModel", "Ports"),
        QT_TRANSLATE_NOOP("DeviceListModel", "IP Address"),
        QT_TRANSLATE_NOOP("DeviceListModel", "MAC Address"),
        QT_TRANSLATE_NOOP("DeviceListModel", "Firmware Version"),
        QT_TRANSLATE_NOOP("DeviceListModel", "Password")};
    if (section < 0 || section >= kColumnCount)
        return {};
    return QCoreApplication::translate("DeviceListModel",
                                       kHeaders[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const {
    // Rows are chosen, never edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(DeviceListModel::kSortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(-1);
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int order = CompareKeys(left.data(sortRole()), right.data(sortRole()));
    if (order != 0)
        return order < 0;
    // Ties by MAC address: the same order every time, whatever came before.
    const auto* model = static_cast<const DeviceListModel*>(sourceModel());
    return model->Device(left.row()).mac < model->Device(right.row()).mac;
}
