#pragma once

#include <QAbstractListModel>
#include <array>
#include <cstdint>

// The ports of the kill dialog, one row per cell of its grid: which ports the
// device has, which the operator marked, and which show the killed picture.
// Devices of up to 16 ports get 16 cells, larger ones 32; cells beyond the
// device's ports are there, greyed, and can be neither marked nor killed.
class PortMarksModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kMaxPorts = 32;
    static constexpr int kPortsPerRow = 8;

    enum Role {
        // bool: the cell shows the killed picture.
        KilledRole = Qt::UserRole + 1,
    };

    explicit PortMarksModel(QObject* parent = nullptr);

    // A new device: its port count (below 0 counts as 0, above 32 as 32), no
    // marks, every picture normal, marking allowed.
    void Reset(int devicePorts);
    int DevicePorts() const { return devicePorts_; }
    int CellCount() const { return cellCount_; }

    // Rows are ports minus one; false for any row outside the device.
    bool IsPresent(int row) const;
    bool IsMarked(int row) const;
    bool ShowsKilled(int row) const;

    // Flips the mark of a port the device has; false when it did not, as for
    // a missing port or while the marks are frozen.
    bool Toggle(int row);
    // Frozen marks take no toggles: the kill that was sent keeps them.
    void SetFrozen(bool frozen) { frozen_ = frozen; }
    bool Frozen() const { return frozen_; }

    // Bit i set for port i + 1 when marked.
    std::uint32_t Mask() const;
    // The marked ports take the killed picture.
    void ShowMarkedKilled();
    // Every picture normal and no marks: what is left of a kill after its
    // second has passed.
    void ClearAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool InRange(int row) const { return row >= 0 && row < cellCount_; }
    void ChangedAll();

    int devicePorts_ = 0;
    int cellCount_ = 16;
    bool frozen_ = false;
    std::array<bool, kMaxPorts> marked_{};
    std::array<bool, kMaxPorts> killed_{};
};
