#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "frontend/device_password.h"
#include "protocol/device_record.h"

namespace quorvel {

// Device passwords by MAC address, for commands that address many devices.
class PasswordMap {
public:
    // Nothing when the map has no line for mac.
    const DevicePassword* Find(const MacBytes& mac) const;
    std::size_t Size() const { return passwords_.size(); }

    // False when mac is there already.
    bool Add(const MacBytes& mac, DevicePassword password);

private:
    std::map<MacBytes, DevicePassword> passwords_;
};

struct PasswordMapLoad {
    std::optional<PasswordMap> map;
    // Set when map is empty: the path (when read from a file), the line
    // number and what is wrong with the line. Never the password.
    std::string error;
    // Set when the file is readable by group or others.
    std::string warning;
};

// A map file is far smaller than this: one short line per device.
inline constexpr std::size_t kLargestPasswordMap = 1024 * 1024;

// Lines "MAC password": a MAC address as the tools print it (02-51-0D-00-00-0C,
// or with ':', either case), blanks, then the password, the rest of the line
// as it stands, at most kLongestDevicePassword characters; the text is read
// by ForEachPrivateLine's rules, as a password file is (a byte-order mark
// skipped, a NUL byte or a CRLF line end refused). Blank lines and lines
// whose first character after leading blanks is '#' are skipped. A MAC
// address given twice, a line without a password or one that does not start
// with a MAC address is an error naming the line; so is a text without a
// single "MAC password" line.
PasswordMapLoad ParsePasswordMap(std::string_view text);

// ParsePasswordMap of a regular file or a pipe, read to its end (a file of
// /proc tells no size), at most kLargestPasswordMap bytes; the file's text is
// wiped from memory once parsed. A file others can read is taken, with a
// warning, as the protocol secret's file is. A stop request ends the wait
// for a pipe's writer, with an error.
PasswordMapLoad LoadPasswordMap(const std::filesystem::path& path,
                                const std::stop_token& stop = {});

// LoadPasswordMap of the process's standard input (a file, a pipe or a
// socket) from where it stands, for a program that hands the passwords over
// without a file; no warning, as the mode bits of whatever stands behind it
// say little. A stop request ends the wait for its writer, with an error.
PasswordMapLoad LoadPasswordMapFromInput(const std::stop_token& stop = {});

}  // namespace quorvel
