#include "ui/device_list_model.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <chrono>

#include "frontend/device_columns.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "ui/text_contrast.h"

using quorvel::DeviceSnapshot;

namespace {

quorvel::DeviceColumn ColumnId(int column) {
    return static_cast<quorvel::DeviceColumn>(column);
}

bool IsColumn(int column) {
    return column >= 0 && column < DeviceListModel::kColumnCount;
}

// Drawn faint and in italics: silent, or kept after a firmware image without
// having shown it runs it.
bool Faint(const DeviceSnapshot& device) {
    return device.silent || device.hold != quorvel::DeviceHold::kNone;
}

}  // namespace

DeviceListModel::DeviceListModel(QObject* parent) : QAbstractTableModel(parent) {}

static_assert(std::size_t{DeviceListModel::kColumnCount} == quorvel::kDeviceColumnCount);
static_assert(DeviceListModel::kVersion == static_cast<int>(quorvel::DeviceColumn::kVersion));
static_assert(DeviceListModel::kPassword == static_cast<int>(quorvel::DeviceColumn::kPassword));

QString DeviceListModel::Text(const DeviceSnapshot& device, int column) {
    // The devices' texts are 8-bit, as they sent them; the other cells ASCII.
    return IsColumn(column) ? QString::fromLatin1(quorvel::DeviceCell(device, ColumnId(column)))
                            : QString();
}

QColor DeviceListModel::SilentTextColour(const QPalette& palette) {
    return ReadableColour(palette.color(QPalette::Disabled, QPalette::Text),
                          palette.color(QPalette::Active, QPalette::Text),
                          palette.color(QPalette::Active, QPalette::Base), kSilentContrast);
}

QString DeviceListModel::Header(int column) {
    if (!IsColumn(column))
        return {};
    const std::string header(quorvel::ColumnDefinition(ColumnId(column)).header);
    return QCoreApplication::translate(quorvel::kDeviceColumnsContext, header.c_str());
}

void DeviceListModel::Refresh(std::span<const DeviceSnapshot> devices,
                              std::span<const quorvel::WatchedDevice> unheard) {
    const std::vector<quorvel::SharedAddress> shared = quorvel::SharedAddresses(devices);
    const auto sharedText = [&shared](const DeviceSnapshot& device) {
        const quorvel::SharedAddress* sharing = quorvel::FindSharedAddress(shared, device.address);
        return sharing ? QString::fromStdString(
                             quorvel::SharedAddressMessage(sharing->address, sharing->macs))
                       : QString();
    };
    const auto inTable = [&devices](const quorvel::MacBytes& mac) {
        return std::ranges::any_of(
            devices, [&mac](const DeviceSnapshot& device) { return device.mac == mac; });
    };
    const auto remembered = [&unheard](const quorvel::MacBytes& mac) {
        return std::ranges::any_of(unheard, [&mac](const quorvel::WatchedDevice& watched) {
            return watched.device.mac == mac;
        });
    };

    // Gone devices leave first, from the bottom, so the rows above keep their numbers.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const quorvel::MacBytes& mac = rows_[Index(row)].device.mac;
        if (!inTable(mac) && !remembered(mac)) {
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
    const auto place = [this](Row fresh) {
        const int row = RowOf(fresh.device.mac);
        if (row < 0) {
            beginInsertRows({}, rowCount(), rowCount());
            rows_.push_back(std::move(fresh));
            endInsertRows();
            return;
        }
        // Unchanged rows are left alone: each change repaints.
        Row& held = rows_[Index(row)];
        if (held.device == fresh.device && held.sharedAddress == fresh.sharedAddress &&
            held.unheard == fresh.unheard && held.lastSeen == fresh.lastSeen &&
            held.misses == fresh.misses && held.vanished == fresh.vanished) {
            held.lastAnswered = fresh.lastAnswered;
            return;
        }
        held = std::move(fresh);
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    };
    for (const DeviceSnapshot& device : devices) {
        Row fresh;
        fresh.device = device;
        fresh.sharedAddress = sharedText(device);
        const int row = RowOf(device.mac);
        if (row < 0) {
            // A device first seen silent answered before this list knew it: when is unknown.
            if (!device.silent)
                fresh.lastAnswered = noted();
        } else {
            const Row& held = rows_[Index(row)];
            fresh.lastAnswered =
                held.unheard || device.replies != held.device.replies ? noted() : held.lastAnswered;
        }
        place(std::move(fresh));
    }
    for (const quorvel::WatchedDevice& watched : unheard) {
        if (inTable(watched.device.mac))
            continue;
        Row fresh;
        fresh.device = watched.device;
        fresh.device.silent = true;
        fresh.device.answered = false;
        fresh.device.hold = quorvel::DeviceHold::kNone;
        fresh.unheard = true;
        fresh.lastSeen =
            QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               watched.lastSeen.time_since_epoch())
                                               .count());
        fresh.lastAnswered = fresh.lastSeen;
        fresh.misses = watched.misses;
        fresh.vanished = watched.vanished;
        place(std::move(fresh));
    }
}

int DeviceListModel::RowOf(const quorvel::MacBytes& mac) const {
    const auto found =
        std::ranges::find_if(rows_, [&mac](const Row& row) { return row.device.mac == mac; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int DeviceListModel::HeldCount(quorvel::DeviceHold hold) const {
    return static_cast<int>(
        std::ranges::count_if(rows_, [hold](const Row& row) { return row.device.hold == hold; }));
}

int DeviceListModel::UnheardCount() const {
    return static_cast<int>(
        std::ranges::count_if(rows_, [](const Row& row) { return row.unheard; }));
}

int DeviceListModel::VanishedCount() const {
    return static_cast<int>(
        std::ranges::count_if(rows_, [](const Row& row) { return row.unheard && row.vanished; }));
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
            // Kept in the list, but not heard by the last search that asked
            // it, or not seen running its new firmware.
            return !Faint(row.device) ? QVariant()
                                      : QVariant(SilentTextColour(QGuiApplication::palette()));
        case Qt::FontRole: {
            // Not by colour alone: a font with only italics set, the view's own otherwise.
            if (!Faint(row.device))
                return {};
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
        default:
            return {};
    }
}

QString DeviceListModel::ToolTip(const Row& row) const {
    QStringList parts;
    switch (row.device.hold) {
        case quorvel::DeviceHold::kNone:
            break;
        case quorvel::DeviceHold::kRestarting:
            parts << tr(
                "Restarting after taking a firmware image: kept in the list until it "
                "answers or the next search");
            break;
        case quorvel::DeviceHold::kNotVerified:
            parts << tr(
                "Not verified: took a firmware image but was not seen running the "
                "version expected; kept in the list until it answers or the next search");
            break;
    }
    if (row.unheard) {
        const QString when = WhenText(row.lastSeen);
        if (row.vanished)
            parts << tr("Vanished: not heard by %1 searches in a row; last seen %2")
                         .arg(row.misses)
                         .arg(when);
        else if (row.misses == 1)
            parts << tr("Not heard by the last search; last seen %1").arg(when);
        else
            parts
                << tr("Not heard by the last %1 searches; last seen %2").arg(row.misses).arg(when);
        parts << tr("It may be gone: commands wait until a search hears it again");
    } else if (row.device.silent) {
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

QString DeviceListModel::WhenText(const QDateTime& time) const {
    if (time.date() == wallClock_().date())
        return tr("at %1").arg(time.toString(QStringLiteral("HH:mm:ss")));
    return tr("on %1 at %2")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd")),
             time.toString(QStringLiteral("HH:mm:ss")));
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return Header(section);
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const {
    // Rows are chosen, never edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(-1);
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto* model = static_cast<const DeviceListModel*>(sourceModel());
    return quorvel::DeviceSortsBefore(model->Device(left.row()), model->Device(right.row()),
                                      ColumnId(left.column()));
}
