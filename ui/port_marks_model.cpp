/*
 * Holds, for up to 32 ports, which ones are marked and which show the killed picture, and exposes
 * them as one list row per grid cell. The grid view reads the check state and KilledRole and calls
 * Toggle. The dialog freezes the marks, reads Mask and switches pictures with ShowMarkedKilled and
 * ClearAll. Reset starts each device. Rows between devicePorts_ and cellCount_ are shown, but
 * never marked.
 */
#include "ui/port_marks_model.h"

#include <algorithm>

namespace {

// Two rows for the devices the dialog was first drawn for, four for the rest.
constexpr int kSmallGridCells = 16;

}  // namespace

PortMarksModel::PortMarksModel(QObject* parent) : QAbstractListModel(parent) {}

void PortMarksModel::Reset(int devicePorts) {
    beginResetModel();
    devicePorts_ = std::clamp(devicePorts, 0, kMaxPorts);
    // For example, 8 ports give 16 cells, 24 ports give 32, a negative count gives 0 ports on 16
    // cells, and 40 is clamped to 32.
    cellCount_ = devicePorts_ <= kSmallGridCells ? kSmallGridCells : kMaxPorts;
    frozen_ = false;
    marked_.fill(false);
    killed_.fill(false);
    endResetModel();
}

bool PortMarksModel::IsPresent(int row) const {
    return row >= 0 && row < devicePorts_;
}

bool PortMarksModel::IsMarked(int row) const {
    return InRange(row) && marked_[static_cast<std::size_t>(row)];
}

bool PortMarksModel::ShowsKilled(int row) const {
    return InRange(row) && killed_[static_cast<std::size_t>(row)];
}

bool PortMarksModel::Toggle(int row) {
    if (frozen_ || !IsPresent(row))
        return false;
    marked_[static_cast<std::size_t>(row)] = !marked_[static_cast<std::size_t>(row)];
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    return true;
}

std::uint32_t PortMarksModel::Mask() const {
    std::uint32_t mask = 0;
    // Only the device's rows are read, and the highest shift is 31, which fits the 32-bit mask:
    // ports 1 and 3 marked give 5.
    for (int row = 0; row < devicePorts_; ++row)
        if (marked_[static_cast<std::size_t>(row)])
            mask |= std::uint32_t{1} << row;
    return mask;
}

void PortMarksModel::ShowMarkedKilled() {
    // Killed pictures accumulate: a port killed earlier stays killed even after its mark is gone.
    for (std::size_t i = 0; i < killed_.size(); ++i)
        killed_[i] = killed_[i] || marked_[i];
    ChangedAll();
}

void PortMarksModel::ClearAll() {
    marked_.fill(false);
    killed_.fill(false);
    ChangedAll();
}

void PortMarksModel::ChangedAll() {
    if (cellCount_ > 0)
        emit dataChanged(index(0), index(cellCount_ - 1));
}

int PortMarksModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cellCount_;
}

QVariant PortMarksModel::data(const QModelIndex& index, int role) const {
    // InRange rather than IsPresent, so greyed cells beyond the device still show their number and
    // tooltip.
    if (!index.isValid() || !InRange(index.row()))
        return {};
    const int row = index.row();
    const int port = row + 1;
    switch (role) {
        case Qt::DisplayRole:
            return QString::number(port);
        case Qt::CheckStateRole:
            return IsMarked(row) ? Qt::Checked : Qt::Unchecked;
        case KilledRole:
            return ShowsKilled(row);
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            if (!IsPresent(row))
                return tr("Port %1, not on this device").arg(port);
            if (ShowsKilled(row))
                return tr("Port %1, killed").arg(port);
            return IsMarked(row) ? tr("Port %1, marked").arg(port) : tr("Port %1").arg(port);
        default:
            return {};
    }
}

bool PortMarksModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    const bool marked = value.toInt() == Qt::Checked;
    // Asking for the state a port already has changes nothing and emits no signal; it reports
    // success only where a toggle would have been allowed.
    if (marked == IsMarked(index.row()))
        return IsPresent(index.row()) && !frozen_;
    return Toggle(index.row());
}

Qt::ItemFlags PortMarksModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !IsPresent(index.row()))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}
