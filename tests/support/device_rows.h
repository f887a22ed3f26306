#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "protocol/device_table.h"
#include "protocol/ipv4.h"

namespace quorvel::test {

// A device as the list shows it, from the texts of its row.
inline DeviceSnapshot DeviceRow(std::string name, std::string position, const std::string& ports,
                                const std::string& ip, std::uint8_t macTail, std::string version,
                                const std::string& password) {
    DeviceSnapshot device;
    device.name = std::move(name);
    device.position = std::move(position);
    device.portCount = std::stoi(ports);
    device.address = ParseDottedAddress(ip).value();
    device.recordAddress = device.address;
    device.mac = {0x02, 0x51, 0x00, 0x00, 0x00, macTail};
    device.version = std::move(version);
    device.passwordSet = password == "Y";
    return device;
}

// A name as a hostile device might send it: Latin-1 letters, an escape
// sequence that would clear the screen, and a C1 control (CSI).
inline const std::string kHostileName =
    "Caf\xE9 \x1B[2J\x9B"
    "1m L\xF6";

// True when UTF-8 text holds a C0 control other than a line feed, DEL, or a
// C1 control.
inline bool HasTerminalControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return true;
        // U+0080 to U+009F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace quorvel::test
