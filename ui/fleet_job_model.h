#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frontend/fleet_device.h"
#include "frontend/fleet_job_board.h"

// The rows of a job on many devices: each device's name, addresses and
// version as the list showed them, then how it goes, from the job's board.
// A refresh changes only the cells that changed, so a view repaints little
// while dozens of uploads report.
class FleetJobModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        kName,
        kIp,
        kMac,
        kVersion,
        kWave,
        kState,
        kProgress,
        kRate,
        kOutcome,
        kColumnCount
    };
    // The progress column's percentage, 0 to 100, for its delegate.
    static constexpr int kPercentRole = Qt::UserRole + 1;

    explicit FleetJobModel(QObject* parent = nullptr);

    // The devices, before the job; every row waits.
    void SetDevices(std::span<const quorvel::FleetDevice> devices);
    // What the board says now. bodyBytes: an upload's size, for the rate;
    // 0 for a command. nowMs: the board's clock's reading.
    void Refresh(const std::vector<quorvel::FleetJobBoard::Row>& rows, std::uint64_t bodyBytes,
                 std::uint32_t nowMs);
    // Marks the devices the job will skip or not send to before it starts.
    void SetWaitingText(int row, const QString& text);
    // The wave each row goes in, shown while it waits (0: none).
    void SetPlannedWaves(std::vector<int> waves);

    const quorvel::FleetJobBoard::Row& JobRow(int row) const { return rows_.at(Index(row)).job; }
    QString Text(int row, int column) const;
    // A state as the State column says it.
    static QString StateText(quorvel::FleetJobBoard::State state);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QString name, ip, mac, version;
        quorvel::FleetJobBoard::Row job;
        QString rate;
    };
    static std::size_t Index(int row) { return static_cast<std::size_t>(row); }

    std::vector<Row> rows_;
    std::vector<int> planned_;
};
