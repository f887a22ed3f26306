#include "simulator/device_listing.h"

#include <cstdio>

#include "protocol/device_table.h"
#include "simulator/latin1_text.h"
#include "simulator/virtual_device.h"

namespace quorvel {
namespace {

// The text of a record field as a terminal should show it.
template <std::size_t N>
std::string Shown(const std::array<char, N>& field) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return Latin1ForDisplay(std::string_view(field.data(), length));
}

// Pads UTF-8 text to width characters (printf counts bytes, which skews the
// columns after a letter such as ü).
std::string Padded(std::string text, std::size_t width) {
    std::size_t characters = 0;
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    if (characters < width)
        text.append(width - characters, ' ');
    return text;
}

}  // namespace

std::string DescribeFaults(const DeviceFaults& faults) {
    std::string text;
    for (const FaultSwitch& fault : FaultSwitches()) {
        if (!fault.IsOn(faults))
            continue;
        text += (text.empty() ? "" : ",") + std::string(fault.key);
        if (fault.Kind() != FaultKind::kFlag)
            text += "=" + fault.ValueText(faults);
    }
    return text.empty() ? "-" : text;
}

std::string FormatDeviceList(std::span<const DeviceConfig> devices) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%-5s %-19s %-19s %-15s %-17s %5s %-8s %s\n", "#", "NAME",
                  "POSITION", "IP", "MAC", "PORTS", "PASSWORD", "FAULTS");
    out += line;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceConfig& device = devices[i];
        const DeviceRecord record = MakeDeviceRecord(device);
        std::snprintf(line, sizeof line, "%-5zu ", i + 1);
        out += line;
        out += Padded(Shown(record.ServerName), 19) + " ";
        out += Padded(Shown(record.ServerPosition), 19) + " ";
        std::snprintf(line, sizeof line, "%-15s %-17s %5d %-8s %s\n", FormatIpv4(device.ip).c_str(),
                      MacToText(device.mac).c_str(), static_cast<int>(device.ports),
                      device.password.empty() ? "no" : "yes",
                      DescribeFaults(device.faults).c_str());
        out += line;
    }
    return out;
}

}  // namespace quorvel
