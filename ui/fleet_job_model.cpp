#include "ui/fleet_job_model.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>

#include "frontend/device_text.h"
#include "frontend/transfer_rate.h"
#include "protocol/clock.h"

using quorvel::FleetJobBoard;

namespace {

QString FromLatin1(const std::string& bytes) {
    return QString::fromStdString(quorvel::TerminalSafeText(bytes));
}

// What the row has moved, per second, from its start until it ended or now.
QString RateText(const FleetJobBoard::Row& row, std::uint64_t bodyBytes, std::uint32_t nowMs) {
    const bool moving = row.state == FleetJobBoard::State::kRunning;
    const bool sent = row.state == FleetJobBoard::State::kDone ||
                      row.state == FleetJobBoard::State::kVerifying ||
                      (row.state == FleetJobBoard::State::kFailed && row.percent == 100);
    if (bodyBytes == 0 || (!moving && !sent))
        return {};
    const std::uint32_t until = moving ? nowMs : row.endedMs;
    const std::uint32_t elapsedMs = until - row.startedMs;
    if (elapsedMs < 200 || row.percent == 0)
        return {};
    const double bytes = static_cast<double>(bodyBytes) * row.percent / 100.0;
    return QString::fromStdString(quorvel::FormatRate(bytes * 1000.0 / elapsedMs));
}

}  // namespace

FleetJobModel::FleetJobModel(QObject* parent) : QAbstractTableModel(parent) {}

void FleetJobModel::SetDevices(std::span<const quorvel::FleetDevice> devices) {
    beginResetModel();
    rows_.clear();
    for (const quorvel::FleetDevice& device : devices)
        rows_.push_back(Row{FromLatin1(device.name),
                            QString::fromStdString(device.ip),
                            QString::fromStdString(quorvel::FleetMacText(device)),
                            FromLatin1(device.version),
                            {},
                            {}});
    endResetModel();
}

void FleetJobModel::Refresh(const std::vector<FleetJobBoard::Row>& rows, std::uint64_t bodyBytes,
                            std::uint32_t nowMs) {
    for (std::size_t i = 0; i < rows.size() && i < rows_.size(); ++i) {
        Row& row = rows_[i];
        QString rate = RateText(rows[i], bodyBytes, nowMs);
        const bool changed = row.job.state != rows[i].state || row.job.percent != rows[i].percent ||
                             row.job.began != rows[i].began || row.job.message != rows[i].message ||
                             row.job.wave != rows[i].wave || row.job.verify != rows[i].verify ||
                             row.rate != rate;
        row.job = rows[i];
        row.rate = std::move(rate);
        if (changed) {
            const int r = static_cast<int>(i);
            emit dataChanged(index(r, kWave), index(r, kOutcome));
        }
    }
}

void FleetJobModel::SetWaitingText(int row, const QString& text) {
    if (row < 0 || Index(row) >= rows_.size())
        return;
    rows_[Index(row)].job.message = text.toStdString();
    emit dataChanged(index(row, kOutcome), index(row, kOutcome));
}

void FleetJobModel::SetPlannedWaves(std::vector<int> waves) {
    planned_ = std::move(waves);
    if (!rows_.empty())
        emit dataChanged(index(0, kWave), index(rowCount() - 1, kWave));
}

QString FleetJobModel::StateText(FleetJobBoard::State state) {
    switch (state) {
        case FleetJobBoard::State::kWaiting:
            return tr("Waiting");
        case FleetJobBoard::State::kRunning:
            return tr("Running");
        case FleetJobBoard::State::kVerifying:
            return tr("Verifying");
        case FleetJobBoard::State::kDone:
            return tr("Done");
        case FleetJobBoard::State::kSkipped:
            return tr("Skipped");
        case FleetJobBoard::State::kFailed:
            return tr("Failed");
        case FleetJobBoard::State::kStopped:
            return tr("Stopped");
        case FleetJobBoard::State::kLeftOut:
            return tr("Left out");
    }
    return {};
}

QString FleetJobModel::Text(int row, int column) const {
    const Row& r = rows_.at(Index(row));
    switch (column) {
        case kName:
            return r.name;
        case kIp:
            return r.ip;
        case kMac:
            return r.mac;
        case kVersion:
            return r.version;
        case kWave: {
            int wave = r.job.wave;
            if (wave == 0 && r.job.state == FleetJobBoard::State::kWaiting &&
                Index(row) < planned_.size())
                wave = planned_[Index(row)];
            return wave > 0 ? QString::number(wave) : QString();
        }
        case kState:
            return r.job.state == FleetJobBoard::State::kDone &&
                           r.job.verify == quorvel::FleetVerify::kVerified
                       ? tr("Verified")
                       : StateText(r.job.state);
        case kProgress:
            return r.job.began ? tr("%1%").arg(r.job.percent) : QString();
        case kRate:
            return r.rate;
        case kOutcome:
            return QString::fromStdString(r.job.message);
        default:
            return {};
    }
}

int FleetJobModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FleetJobModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant FleetJobModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || Index(index.row()) >= rows_.size())
        return {};
    const Row& row = rows_[Index(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return Text(index.row(), index.column());
        case Qt::ToolTipRole:
            return index.column() == kOutcome ? Text(index.row(), kOutcome) : QVariant();
        case kPercentRole:
            return row.job.percent;
        case Qt::ForegroundRole:
            if (index.column() == kState && row.job.state == FleetJobBoard::State::kFailed)
                return QBrush(Qt::darkRed);
            return {};
        case Qt::TextAlignmentRole:
            return index.column() == kWave ? QVariant(Qt::AlignCenter) : QVariant();
        default:
            return {};
    }
}

QVariant FleetJobModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case kName:
            return tr("Server Name");
        case kIp:
            return tr("IP Address");
        case kMac:
            return tr("MAC Address");
        case kVersion:
            return tr("Firmware Version");
        case kWave:
            return tr("Wave");
        case kState:
            return tr("State");
        case kProgress:
            return tr("Progress");
        case kRate:
            return tr("Rate");
        case kOutcome:
            return tr("Outcome");
        default:
            return {};
    }
}
