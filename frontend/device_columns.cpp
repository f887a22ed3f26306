#include "frontend/device_columns.h"

#include <algorithm>
#include <cstdint>

#include "frontend/translation.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

template <typename T>
int ThreeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Latin-1 letters without case: A-Z and the accented capitals (not the
// multiplication sign) as their small letters.
unsigned char Folded(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7))
        return static_cast<unsigned char>(byte + 0x20);
    return byte;
}

// Two runs of digits by the numbers they write, however long.
int CompareNumbers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return ThreeWay(a.size(), b.size());
    return ThreeWay(a.compare(b), 0);
}

std::size_t DigitsEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && IsDigit(text[from]))
        ++from;
    return from;
}

// Numbers as numbers, other characters without case; a text that runs out
// first sorts first.
int CompareNaturalKeys(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = IsDigit(a[i]);
        const bool digitB = IsDigit(b[j]);
        if (digitA && digitB) {
            const std::size_t endA = DigitsEnd(a, i);
            const std::size_t endB = DigitsEnd(b, j);
            if (const int order = CompareNumbers(a.substr(i, endA - i), b.substr(j, endB - j));
                order != 0)
                return order;
            i = endA;
            j = endB;
            continue;
        }
        if (digitA != digitB)
            return digitA ? -1 : 1;
        if (const int order = ThreeWay(Folded(a[i]), Folded(b[j])); order != 0)
            return order;
        ++i;
        ++j;
    }
    return ThreeWay(a.size() - i, b.size() - j);
}

std::uint32_t AddressValue(const Ipv4Bytes& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

const std::array<DeviceColumnDefinition, kDeviceColumnCount> kColumns{{
    {DeviceColumn::kName, TrNoop("DeviceColumns", "Server Name"), "name", JsonValue::kText, true,
     "Quorvel server 123", [](const DeviceSnapshot& device) { return device.name; },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return NaturalCompare(a.name, b.name);
     }},
    {DeviceColumn::kPosition, TrNoop("DeviceColumns", "Server Position"), "position",
     JsonValue::kText, true, "Quorvel server 123",
     [](const DeviceSnapshot& device) { return device.position; },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return NaturalCompare(a.position, b.position);
     }},
    {DeviceColumn::kPorts, TrNoop("DeviceColumns", "Ports"), "ports", JsonValue::kNumber, false,
     "999", [](const DeviceSnapshot& device) { return std::to_string(device.portCount); },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return ThreeWay(a.portCount, b.portCount);
     }},
    {DeviceColumn::kIp, TrNoop("DeviceColumns", "IP Address"), "ip", JsonValue::kText, false,
     "255.255.255.255", [](const DeviceSnapshot& device) { return FormatIpv4(device.address); },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return ThreeWay(AddressValue(a.address), AddressValue(b.address));
     }},
    {DeviceColumn::kMac, TrNoop("DeviceColumns", "MAC Address"), "mac", JsonValue::kText, false,
     "DD-DD-DD-DD-DD-DD", [](const DeviceSnapshot& device) { return MacToText(device.mac); },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) { return ThreeWay(a.mac, b.mac); }},
    {DeviceColumn::kVersion, TrNoop("DeviceColumns", "Firmware Version"), "firmware",
     JsonValue::kText, true, "99.99.99",
     [](const DeviceSnapshot& device) { return device.version; },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return NaturalCompare(a.version, b.version);
     }},
    {DeviceColumn::kPassword, TrNoop("DeviceColumns", "Password"), "password", JsonValue::kFlag,
     false, "999",
     [](const DeviceSnapshot& device) { return std::string(device.passwordSet ? "Y" : "N"); },
     [](const DeviceSnapshot& a, const DeviceSnapshot& b) {
         return ThreeWay(a.passwordSet, b.passwordSet);
     }},
}};

}  // namespace

const std::array<DeviceColumnDefinition, kDeviceColumnCount>& DeviceColumns() {
    return kColumns;
}

const DeviceColumnDefinition& ColumnDefinition(DeviceColumn column) {
    return kColumns[static_cast<std::size_t>(column)];
}

std::string DeviceCell(const DeviceSnapshot& device, DeviceColumn column) {
    return ColumnDefinition(column).cell(device);
}

bool DeviceSortsBefore(const DeviceSnapshot& a, const DeviceSnapshot& b, DeviceColumn column) {
    if (const int order = ColumnDefinition(column).compare(a, b); order != 0)
        return order < 0;
    return a.mac < b.mac;
}

int NaturalCompare(std::string_view a, std::string_view b) {
    if (const int order = CompareNaturalKeys(a, b); order != 0)
        return order;
    // std::string_view compares bytes as unsigned characters.
    return ThreeWay(a.compare(b), 0);
}

}  // namespace quorvel
