#include "simulator/device_listing.h"

#include <cstdio>

#include "protocol/device_table.h"
#include "simulator/virtual_device.h"

namespace quorvel {
namespace {

template <std::size_t N>
std::string Printable(const std::array<char, N>& field) {
    std::string text;
    for (char c : field) {
        if (c == '\0')
            break;
        const auto byte = static_cast<unsigned char>(c);
        text += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return text;
}

}  // namespace

std::string DescribeFaults(const DeviceFaults& faults) {
    std::string text;
    auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ",") + item; };
    if (faults.silent)
        add("silent");
    if (faults.oversize)
        add("oversize");
    if (faults.wrongDigest)
        add("wrong_digest");
    if (faults.staleNonce)
        add("stale_nonce");
    if (faults.recordIp)
        add("record_ip=" + FormatIpv4(*faults.recordIp));
    if (faults.delayMs != 0)
        add("delay_ms=" + std::to_string(faults.delayMs));
    if (faults.denyLogin)
        add("deny_login");
    if (faults.denyCommand)
        add("deny_command");
    if (faults.commandReplyType)
        add("command_reply_type=" + std::to_string(*faults.commandReplyType));
    if (faults.dropFirst != 0)
        add("drop_first=" + std::to_string(faults.dropFirst));
    if (faults.otherMac)
        add("other_mac");
    if (faults.strayCopies)
        add("stray_copies");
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
        std::snprintf(line, sizeof line, "%-5zu %-19s %-19s %-15s %-17s %5d %-8s %s\n", i + 1,
                      Printable(record.ServerName).c_str(),
                      Printable(record.ServerPosition).c_str(), FormatIpv4(device.ip).c_str(),
                      MacToText(device.mac).c_str(), static_cast<int>(device.ports),
                      device.password.empty() ? "no" : "yes",
                      DescribeFaults(device.faults).c_str());
        out += line;
    }
    return out;
}

}  // namespace quorvel
