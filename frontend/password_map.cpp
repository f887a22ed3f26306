#include "frontend/password_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "frontend/private_text.h"
#include "frontend/translation.h"
#include "protocol/device_table.h"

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
        return Fill(Tr("OperatorMessages", "the password is longer than %1 characters"),
                    {std::to_string(kLongestDevicePassword)});
    if (!map.Add(*mac, DevicePassword(std::string(password))))
        return Fill(Tr("OperatorMessages", "%1 has a line already"), {MacToText(*mac)});
    return {};
}

// ParsePasswordMap's error for a map without a single "MAC password" line.
std::string NoEntry() {
    return Tr("OperatorMessages", "it gives no device a password");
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
    load.error = ForEachPrivateLine(text, [&map](std::size_t, std::string_view line) {
        line = SkipBlanks(line);
        if (line.empty() || line.front() == '#')
            return std::string();
        return TakeLine(line, map);
    });
    if (!load.error.empty())
        return load;
    if (map.Size() == 0) {
        load.error = NoEntry();
        return load;
    }
    load.map = std::move(map);
    return load;
}

namespace {

// The map of text read from source, the words that name source in messages.
PasswordMapLoad ParseMapText(const PrivateText& text, const std::string& source) {
    PasswordMapLoad load = ParsePasswordMap(text.View());
    if (load.error == NoEntry()) {
        load.error = Fill(Tr("OperatorMessages",
                             "The password map %1 gives no device a password: it needs a line "
                             "\"MAC password\" for each device"),
                          {source});
    } else if (!load.map) {
        load.error = Fill(Tr("OperatorMessages", "The password map %1 is malformed: %2"),
                          {source, load.error});
    }
    return load;
}

}  // namespace

PasswordMapLoad LoadPasswordMap(const std::filesystem::path& path, const std::stop_token& stop) {
    PrivateText text;
    if (!ReadPrivateText(path, kLargestPasswordMap, false, text, stop)) {
        PasswordMapLoad load;
        load.error = Fill(Tr("OperatorMessages", "Cannot read the password map %1: %2"),
                          {path.string(), text.Problem()});
        return load;
    }
    PasswordMapLoad load = ParseMapText(text, path.string());
    if (load.map && (text.Permissions() & (S_IRGRP | S_IROTH)) != 0)
        load.warning = Fill(Tr("OperatorMessages",
                               "Warning: the password map %1 can be read by other users; restrict "
                               "it with 'chmod 600 %1'"),
                            {path.string()});
    return load;
}

PasswordMapLoad LoadPasswordMapFromInput(const std::stop_token& stop) {
    PrivateText text;
    if (!ReadPrivateInput(STDIN_FILENO, kLargestPasswordMap, false, text, stop)) {
        PasswordMapLoad load;
        load.error =
            Fill(Tr("OperatorMessages", "Cannot read the password map from standard input: %1"),
                 {text.Problem()});
        return load;
    }
    return ParseMapText(text, Tr("OperatorMessages", "on standard input"));
}

}  // namespace quorvel
