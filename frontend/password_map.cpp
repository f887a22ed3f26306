#include "frontend/password_map.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "frontend/translation.h"
#include "protocol/device_table.h"
#include "protocol/file_descriptor.h"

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

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// ParsePasswordMap's error for a map without a single "MAC password" line.
std::string NoEntry() {
    return Tr("OperatorMessages", "it gives no device a password");
}

// How long a pipe's writer may take to give the whole map: a command behind
// it may first ask for a passphrase of its own.
constexpr std::chrono::seconds kPipeDeadline{60};

// A map file's text, wiped from memory whenever it is let go, also when the
// buffer grows.
struct MapText {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    unsigned permissions = 0;
    std::string problem;

    MapText() = default;
    MapText(const MapText&) = delete;
    MapText& operator=(const MapText&) = delete;
    ~MapText() { Wipe(); }

    std::string_view View() const { return {data.get(), size}; }

    void Wipe() {
        if (data)
            OPENSSL_cleanse(data.get(), capacity);
    }

    // Room for at least more bytes after the text; false when it cannot be had.
    bool Reserve(std::size_t more) {
        if (capacity - size >= more)
            return true;
        const std::size_t wanted = std::max(size + more, capacity * 2);
        std::unique_ptr<char[]> grown(new (std::nothrow) char[wanted]);
        if (!grown) {
            problem = "cannot have the memory to read it";
            return false;
        }
        std::copy_n(data.get(), size, grown.get());
        Wipe();
        data = std::move(grown);
        capacity = wanted;
        return true;
    }
};

std::string KindProblem(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

std::string TooLong() {
    return Fill(Tr("OperatorMessages", "is longer than %1 bytes"),
                {std::to_string(kLargestPasswordMap)});
}

// Reads a regular file or a pipe to its end, at most kLargestPasswordMap
// bytes. A size from stat only refuses a file early: files of /proc give 0
// and still hold text, and a pipe has none.
bool ReadMapFile(const std::filesystem::path& path, MapText& text) {
    // Non-blocking: a FIFO nobody writes to reads as empty at once.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsValid()) {
        text.problem = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        text.problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        text.problem = KindProblem(info.st_mode);
        return false;
    }
    if (info.st_size > static_cast<off_t>(kLargestPasswordMap)) {
        text.problem = TooLong();
        return false;
    }
    text.permissions = info.st_mode & 07777;

    const auto deadline = std::chrono::steady_clock::now() + kPipeDeadline;
    // One byte beyond the size tells a file that is still longer.
    const std::size_t first =
        std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096);
    for (;;) {
        // Full: as much room again, enough for one byte past the largest map.
        if (text.size == text.capacity &&
            !text.Reserve(text.capacity == 0
                              ? first
                              : std::min(text.capacity, kLargestPasswordMap + 1 - text.size)))
            return false;
        const ssize_t got =
            ::read(fd.Get(), text.data.get() + text.size, text.capacity - text.size);
        if (got > 0) {
            text.size += static_cast<std::size_t>(got);
            if (text.size > kLargestPasswordMap) {
                text.problem = TooLong();
                return false;
            }
            continue;
        }
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            text.problem = std::strerror(errno);
            return false;
        }
        // A pipe whose writer has not finished yet.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.Get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            text.problem =
                Fill(Tr("OperatorMessages", "its writer did not end it within %1 seconds"),
                     {std::to_string(kPipeDeadline.count())});
            return false;
        }
    }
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
    // Editors on some systems start a UTF-8 file with a byte-order mark.
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        std::string why;
        // Neither is taken as part of a password: a device would never
        // accept the password the operator meant.
        if (line.find('\0') != std::string_view::npos)
            why = Tr("OperatorMessages", "it holds a NUL byte");
        else if (!line.empty() && line.back() == '\r')
            why = Tr("OperatorMessages",
                     "it ends in a carriage return (CRLF line ends); save the file with LF line "
                     "ends");
        if (why.empty()) {
            line = SkipBlanks(line);
            if (line.empty() || line.front() == '#')
                continue;
            why = TakeLine(line, map);
        }
        if (!why.empty()) {
            load.error = Fill(Tr("OperatorMessages", "line %1: %2"), {std::to_string(number), why});
            return load;
        }
    }
    if (map.Size() == 0) {
        load.error = NoEntry();
        return load;
    }
    load.map = std::move(map);
    return load;
}

PasswordMapLoad LoadPasswordMap(const std::filesystem::path& path) {
    PasswordMapLoad load;
    MapText text;
    if (!ReadMapFile(path, text)) {
        load.error = Fill(Tr("OperatorMessages", "Cannot read the password map %1: %2"),
                          {path.string(), text.problem});
        return load;
    }
    load = ParsePasswordMap(text.View());
    if (load.error == NoEntry()) {
        load.error = Fill(Tr("OperatorMessages",
                             "The password map %1 gives no device a password: it needs a line "
                             "\"MAC password\" for each device"),
                          {path.string()});
        return load;
    }
    if (!load.map) {
        load.error = Fill(Tr("OperatorMessages", "The password map %1 is malformed: %2"),
                          {path.string(), load.error});
        return load;
    }
    if ((text.permissions & (S_IRGRP | S_IROTH)) != 0)
        load.warning = Fill(Tr("OperatorMessages",
                               "Warning: the password map %1 can be read by other users; restrict "
                               "it with 'chmod 600 %1'"),
                            {path.string()});
    return load;
}

}  // namespace quorvel
