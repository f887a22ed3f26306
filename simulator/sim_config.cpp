#include "simulator/sim_config.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/regular_file.h"
#include "protocol/device_table.h"
#include "simulator/latin1_text.h"

namespace quorvel {
namespace {

using nlohmann::json;

// Hosts per /24 once .0 and .255 are left out.
constexpr std::size_t kHostsPerBlock = 254;
// The generated fleet starts at 127.0.0.11, leaving the first ten for hand-made devices.
constexpr std::size_t kFirstHostOffset = 10;

std::uint32_t AddressKey(const Ipv4Bytes& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
           a[3];
}

std::uint64_t MacKey(const MacBytes& mac) {
    std::uint64_t key = 0;
    for (auto byte : mac)
        key = (key << 8) | byte;
    return key;
}

std::string Quoted(std::string_view text) {
    return json(std::string(text)).dump();
}

// A value as a message shows it: scalars as written, cut when long; arrays
// and objects by their kind alone (dumping a deeply nested one would recurse).
std::string Shown(const json& value) {
    if (value.is_array())
        return "an array";
    if (value.is_object())
        return "an object";
    constexpr std::size_t kMostShown = 40;
    std::string text = value.dump();
    if (text.size() > kMostShown) {
        std::size_t cut = kMostShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
            --cut;  // never within a UTF-8 sequence
        text = text.substr(0, cut) + "...";
    }
    return text;
}

// A whole number that fits 64 bits; nothing for a fraction, a number past
// that range (which the parser keeps as a float) or anything that is no number.
std::optional<std::int64_t> WholeNumber(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

class DeviceParser {
public:
    explicit DeviceParser(std::size_t index) : where_("devices[" + std::to_string(index) + "]") {}

    std::optional<DeviceConfig> Parse(const json& node, std::size_t index) {
        if (!node.is_object())
            return Fail(where_ + " must be an object");
        DeviceConfig device;
        device.name = "Quorvel-" + std::to_string(index + 1);
        bool haveMac = false;
        bool haveIp = false;
        for (const auto& [key, value] : node.items()) {
            bool ok = true;
            if (key == "name")
                ok = RecordText(key, value, device.name);
            else if (key == "position")
                ok = RecordText(key, value, device.position);
            else if (key == "firmware")
                ok = RecordText(key, value, device.firmware);
            else if (key == "password")
                ok = Password(value, device.password);
            else if (key == "ports")
                ok = Ports(value, device.ports);
            else if (key == "mac")
                ok = haveMac = Mac(value, device.mac);
            else if (key == "ip")
                ok = haveIp = Ip(value, device.ip);
            else if (key == "faults")
                ok = Faults(value, device.faults);
            else
                return Fail(where_ + ": unknown field " + Quoted(key));
            if (!ok)
                return std::nullopt;
        }
        if (!haveMac)
            return Fail(where_ + ".mac is missing");
        if (!haveIp)
            return Fail(where_ + ".ip is missing");
        return device;
    }

    const std::string& Error() const { return error_; }

private:
    std::nullopt_t Fail(std::string message) {
        error_ = std::move(message);
        return std::nullopt;
    }

    bool Text(const std::string& key, const json& value, std::string& out) {
        if (!value.is_string()) {
            Fail(where_ + "." + key + " must be a string, got " + Shown(value));
            return false;
        }
        out = value.get<std::string>();
        return true;
    }

    // A text of the record, which a device keeps in Latin-1.
    bool RecordText(const std::string& key, const json& value, std::string& out) {
        std::string utf8;
        if (!Text(key, value, utf8))
            return false;
        Latin1Conversion latin1 = Utf8ToLatin1(utf8);
        if (!latin1.ok) {
            Fail(where_ + "." + key + " " + Shown(value) + ": " +
                 (latin1.offending.empty()
                      ? std::string("is not UTF-8")
                      : Quoted(latin1.offending) + " has no Latin-1 form, which a device needs"));
            return false;
        }
        out = std::move(latin1.text);
        return true;
    }

    bool Password(const json& value, std::string& out) {
        if (!Text("password", value, out))
            return false;
        if (auto why = CheckPassword(out); !why.empty()) {
            out.clear();
            Fail(where_ + ".password " + why);
            return false;
        }
        return true;
    }

    bool Ports(const json& value, std::int32_t& out) {
        const auto ports = WholeNumber(value);
        if (!ports || *ports < kMinPortCount || *ports > kMaxPortCount) {
            Fail(where_ + ".ports must be a whole number from " + std::to_string(kMinPortCount) +
                 " to " + std::to_string(kMaxPortCount) + ", got " + Shown(value));
            return false;
        }
        out = static_cast<std::int32_t>(*ports);
        return true;
    }

    bool Mac(const json& value, MacBytes& out) {
        std::optional<MacBytes> mac;
        if (value.is_string())
            mac = ParseMacText(value.get<std::string>());
        if (!mac) {
            Fail(where_ + ".mac must be six hexadecimal pairs like \"00-1A-2B-3C-4D-01\", got " +
                 Shown(value));
            return false;
        }
        out = *mac;
        return true;
    }

    bool Ip(const json& value, Ipv4Bytes& out) {
        std::optional<Ipv4Bytes> ip;
        if (value.is_string())
            ip = ParseStrictAddress(value.get<std::string>());
        if (!ip) {
            Fail(where_ + ".ip must be an IPv4 address such as \"127.0.0.11\", got " +
                 Shown(value));
            return false;
        }
        if (auto why = CheckDeviceAddress(*ip); !why.empty()) {
            Fail(where_ + ".ip " + Shown(value) + ": " + why);
            return false;
        }
        out = *ip;
        return true;
    }

    bool Faults(const json& node, DeviceFaults& out) {
        if (!node.is_object()) {
            Fail(where_ + ".faults must be an object");
            return false;
        }
        for (const auto& [key, value] : node.items()) {
            const FaultSwitch* fault = FindFaultSwitch(key);
            if (fault == nullptr) {
                Fail(where_ + ".faults: unknown fault " + Quoted(key));
                return false;
            }
            if (!Fault(*fault, value, out))
                return false;
        }
        return true;
    }

    bool Fault(const FaultSwitch& fault, const json& value, DeviceFaults& out) {
        const std::string field = where_ + ".faults." + std::string(fault.key);
        switch (fault.Kind()) {
            case FaultKind::kFlag:
                if (!value.is_boolean()) {
                    Fail(field + " must be true or false, got " + Shown(value));
                    return false;
                }
                if (value.get<bool>())
                    fault.SetFlag(out);
                return true;
            case FaultKind::kNumber:
                if (const auto number = WholeNumber(value); number && fault.SetNumber(out, *number))
                    return true;
                Fail(field + " must be a whole number from 0 to " + std::to_string(fault.most) +
                     ", got " + Shown(value));
                return false;
            case FaultKind::kAddress: {
                std::optional<Ipv4Bytes> ip;
                if (value.is_string())
                    ip = ParseStrictAddress(value.get<std::string>());
                if (!ip) {
                    Fail(field + " must be an IPv4 address such as \"10.0.0.9\", got " +
                         Shown(value));
                    return false;
                }
                fault.SetAddress(out, *ip);
                return true;
            }
            case FaultKind::kText: {
                std::string latin1;
                if (!RecordText("faults." + std::string(fault.key), value, latin1))
                    return false;
                fault.SetText(out, latin1);
                return true;
            }
        }
        return false;
    }

    std::string where_;
    std::string error_;
};

}  // namespace

DeviceConfig MakeGeneratedDevice(std::size_t index) {
    DeviceConfig device;
    device.name = "Quorvel-" + std::to_string(index + 1);
    device.position =
        "Rack " + std::to_string(index / 16 + 1) + " slot " + std::to_string(index % 16 + 1);
    device.ports = 16;
    const std::size_t number = index + 1;
    device.mac = {0x02,
                  0x51,
                  0x00,
                  0x00,
                  static_cast<std::uint8_t>((number >> 8) & 0xff),
                  static_cast<std::uint8_t>(number & 0xff)};
    const std::size_t host = index + kFirstHostOffset;
    device.ip = {127, static_cast<std::uint8_t>((host / kHostsPerBlock) >> 8),
                 static_cast<std::uint8_t>((host / kHostsPerBlock) & 0xff),
                 static_cast<std::uint8_t>(host % kHostsPerBlock + 1)};
    device.firmware = "2.2.0";
    return device;
}

std::vector<DeviceConfig> GenerateDevices(std::size_t count, std::span<const DeviceConfig> taken) {
    std::set<std::uint32_t> takenAddresses;
    std::set<std::uint64_t> takenMacs;
    for (const auto& device : taken) {
        takenAddresses.insert(AddressKey(device.ip));
        takenMacs.insert(MacKey(device.mac));
    }
    std::vector<DeviceConfig> devices;
    devices.reserve(count);
    for (std::size_t candidate = 0; devices.size() < count; ++candidate) {
        DeviceConfig device = MakeGeneratedDevice(candidate);
        if (takenAddresses.contains(AddressKey(device.ip)) ||
            takenMacs.contains(MacKey(device.mac)))
            continue;
        device.name = "Quorvel-" + std::to_string(devices.size() + 1);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string CheckDeviceAddress(const Ipv4Bytes& address) {
    if (address == Ipv4Bytes{0, 0, 0, 0})
        return "0.0.0.0 cannot be a device's address";
    if (address[3] == 255)
        return "an address ending in .255 is taken as a broadcast and cannot be a device's";
    return {};
}

DevicesLoadResult ParseDevicesJson(std::string_view text) {
    DevicesLoadResult result;
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // Numbers past a double's range come as out_of_range, not parse_error.
        result.error = std::string("not valid JSON: ") + e.what();
        return result;
    }
    if (!root.is_object()) {
        result.error = "the configuration must be a JSON object with a \"devices\" array";
        return result;
    }
    for (const auto& [key, value] : root.items()) {
        if (key != "devices") {
            result.error = "unknown top-level field " + Quoted(key);
            return result;
        }
    }
    const auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) {
        result.error = "the configuration must hold a \"devices\" array";
        return result;
    }
    if (devices->size() > kMaxSimulatedDevices) {
        result.error = "at most " + std::to_string(kMaxSimulatedDevices) + " devices, got " +
                       std::to_string(devices->size());
        return result;
    }
    std::vector<DeviceConfig> parsed;
    parsed.reserve(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) {
        DeviceParser parser(i);
        auto device = parser.Parse((*devices)[i], i);
        if (!device) {
            result.error = parser.Error();
            return result;
        }
        parsed.push_back(std::move(*device));
    }
    if (auto why = CheckDistinctMacs(parsed); !why.empty()) {
        result.error = std::move(why);
        return result;
    }
    result.devices = std::move(parsed);
    return result;
}

DevicesLoadResult LoadDevicesFile(const std::filesystem::path& path) {
    const FileBytes file = ReadRegularFile(path, 0, 0, kMaxConfigFileBytes);
    if (file.status != FileReadStatus::kOk) {
        DevicesLoadResult result;
        result.error = "cannot read the configuration file " + path.string() + ": " + file.problem;
        return result;
    }
    const auto bytes = file.Contents();
    auto result = ParseDevicesJson(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!result.devices)
        result.error = path.string() + ": " + result.error;
    return result;
}

PasswordLoadResult LoadPasswordFile(const std::filesystem::path& path) {
    PasswordLoadResult result;
    // Room for the longest password, its line end, and one byte more to tell a longer one.
    const FileBytes head = ReadRegularFileHead(path, kMaxPasswordLength + 3);
    if (head.status != FileReadStatus::kOk) {
        result.error = "cannot read the password file " + path.string() + ": " + head.problem;
        return result;
    }
    const auto bytes = head.Contents();
    std::string line(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (auto why = CheckPassword(line); !why.empty()) {
        result.error = "the password in " + path.string() + " " + why;
        return result;
    }
    result.password = std::move(line);
    return result;
}

std::string CheckPassword(std::string_view password) {
    if (password.size() > kMaxPasswordLength)
        return "is longer than the " + std::to_string(kMaxPasswordLength) +
               " characters a device holds";
    return {};
}

std::string CheckDistinctMacs(std::span<const DeviceConfig> devices) {
    std::map<std::uint64_t, std::size_t> first;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto [at, added] = first.emplace(MacKey(devices[i].mac), i);
        if (added)
            continue;
        auto named = [&](std::size_t k) {
            return "devices[" + std::to_string(k) + "] (" + Latin1ForDisplay(devices[k].name) +
                   ", " + FormatIpv4(devices[k].ip) + ")";
        };
        return named(at->second) + " and " + named(i) + " both have the MAC " +
               MacToText(devices[i].mac) + ": each device needs a MAC of its own";
    }
    return {};
}

std::string ValidateSimConfig(const SimConfig& config) {
    if (config.devices.size() > kMaxSimulatedDevices)
        return "at most " + std::to_string(kMaxSimulatedDevices) + " devices can be simulated";
    if (!config.secret)
        return "no protocol secret was given";
    if (config.replyDelayMs > kMaxDelayMs)
        return "the reply delay can be at most " + std::to_string(kMaxDelayMs) + " ms";
    if (config.uploadIdleMs < kMinUploadIdleMs || config.uploadIdleMs > kMaxDelayMs)
        return "the upload idle time must be from " + std::to_string(kMinUploadIdleMs) + " to " +
               std::to_string(kMaxDelayMs) + " ms";
    if (config.rebootMs > kMaxDelayMs)
        return "the reboot time can be at most " + std::to_string(kMaxDelayMs) + " ms";
    if (auto why = CheckDistinctMacs(config.devices); !why.empty())
        return why;
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const auto& device = config.devices[i];
        const std::string where = "devices[" + std::to_string(i) + "]";
        if (device.ports < kMinPortCount || device.ports > kMaxPortCount)
            return where + ".ports must be from " + std::to_string(kMinPortCount) + " to " +
                   std::to_string(kMaxPortCount);
        if (auto why = CheckDeviceAddress(device.ip); !why.empty())
            return where + ".ip " + FormatIpv4(device.ip) + ": " + why;
        for (const FaultSwitch& fault : FaultSwitches()) {
            if (!fault.WithinBounds(device.faults))
                return where + ".faults." + std::string(fault.key) + " can be at most " +
                       std::to_string(fault.most);
        }
        if (device.faults.movedAfterUpload) {
            const Ipv4Bytes moved = MovedAfterUploadAddress(device.ip);
            for (std::size_t k = 0; k < config.devices.size(); ++k) {
                if (config.devices[k].ip == moved)
                    return where + " moves after an upload to " + FormatIpv4(moved) +
                           ", which is devices[" + std::to_string(k) + "]'s address";
            }
        }
    }
    return {};
}

}  // namespace quorvel
