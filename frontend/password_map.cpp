#include "frontend/password_map.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include "protocol/device_table.h"
#include "protocol/regular_file.h"

namespace quorvel {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

// Why a line that is neither blank nor a comment is no "MAC password" line,
// or empty. The line's text stays out of the reason: a password put first
// would show.
std::string TakeLine(std::string_view line, PasswordMap& map) {
    const std::size_t macEnd = std::min(line.find_first_of(" \t"), line.size());
    const auto mac = ParseMacText(line.substr(0, macEnd));
    if (!mac)
        return "it does not start with a MAC address such as 02-51-0D-00-00-0C";
    const std::string_view password = SkipBlanks(line.substr(macEnd));
    if (password.empty())
        return "no password follows the MAC address";
    if (password.size() > kLongestDevicePassword)
        return "the password is longer than " + std::to_string(kLongestDevicePassword) +
               " characters";
    if (!map.Add(*mac, DevicePassword(std::string(password))))
        return MacToText(*mac) + " has a line already";
    return {};
}

}  // namespace

const DevicePassword* PasswordMap::Find(const MacBytes& mac) const {
    const auto found = passwords_.find(mac);
    return found == passwords_.end() ? nullptr : &found->second;
}

bool PasswordMap::Add(const MacBytes& mac, DevicePassword password) {
    return passwords_.try_emplace(mac, std::move(password)).second;
}

PasswordMapLoad ParsePasswordMap(std::string_view text) {
    PasswordMapLoad load;
    PasswordMap map;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = SkipBlanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (std::string why = TakeLine(line, map); !why.empty()) {
            load.error = "line " + std::to_string(number) + ": " + why;
            return load;
        }
    }
    load.map = std::move(map);
    return load;
}

PasswordMapLoad LoadPasswordMap(const std::filesystem::path& path) {
    const FileBytes file = ReadRegularFile(path, 0, 0, kLargestPasswordMap);
    if (file.status != FileReadStatus::kOk) {
        PasswordMapLoad load;
        load.error = "Cannot read the password map " + path.string() + ": " + file.problem;
        return load;
    }
    const auto bytes = file.Contents();
    PasswordMapLoad load = ParsePasswordMap(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    OPENSSL_cleanse(file.data.get(), file.bufferSize);
    if (!load.map) {
        load.error = "The password map " + path.string() + " is malformed: " + load.error;
        return load;
    }
    if ((file.permissions & (S_IRGRP | S_IROTH)) != 0)
        load.warning = "Warning: the password map " + path.string() +
                       " can be read by other users; restrict it with 'chmod 600 " + path.string() +
                       "'";
    return load;
}

}  // namespace quorvel
