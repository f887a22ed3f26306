#pragma once

// The device list's columns, one table for every listing: the command line's
// text table, JSON and CSV, and the window's list, its copied rows and its
// column widths. Each column says its header, its JSON key, a device's cell
// and how two devices compare by it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/device_table.h"

namespace quorvel {

enum class DeviceColumn { kName, kPosition, kPorts, kIp, kMac, kVersion, kPassword };

// What a JSON listing writes for a column: the text, or the value it stands for.
enum class JsonValue { kText, kNumber, kFlag };

struct DeviceColumnDefinition {
    DeviceColumn id;
    // English, as the CSV's and the text table's header rows name it; the
    // window shows its translation in the context kDeviceColumnsContext.
    std::string_view header;
    std::string_view jsonKey;
    JsonValue json;
    // Whether the cell is a text the device chose (Latin-1 bytes, anything
    // at all), which each listing makes safe in its own way.
    bool deviceText;
    // A cell as wide as the widest the column usually shows, for its
    // starting width in the window.
    std::string_view widestSample;
    // The cell's text: the device's own bytes for its texts, ASCII otherwise.
    std::string (*cell)(const DeviceSnapshot& device);
    // Negative, zero or positive as a sorts before, with or after b.
    int (*compare)(const DeviceSnapshot& a, const DeviceSnapshot& b);
};

inline constexpr std::size_t kDeviceColumnCount = 7;
inline constexpr const char* kDeviceColumnsContext = "DeviceColumns";

// Every column, in the order every listing shows them.
const std::array<DeviceColumnDefinition, kDeviceColumnCount>& DeviceColumns();
const DeviceColumnDefinition& ColumnDefinition(DeviceColumn column);

// The column's cell of a device, as ColumnDefinition(column).cell gives it.
std::string DeviceCell(const DeviceSnapshot& device, DeviceColumn column);

// Orders devices by a column, ties by MAC address: a strict total order on
// devices with distinct MACs, so each sort gives the same rows in the same
// order whatever order they had before.
bool DeviceSortsBefore(const DeviceSnapshot& a, const DeviceSnapshot& b, DeviceColumn column);

// Texts in natural order: runs of digits compare as the numbers they write,
// of any length ("Dock 2" before "Dock 10", "2.2.1" before "2.2.1b" before
// "2.10"); other bytes compare as Latin-1 characters without case, a number
// before any other character. Texts equal so (by case or leading zeros)
// compare by their bytes, so that only equal texts compare equal.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace quorvel
