#include "simulator/sim_config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "protocol/device_table.h"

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
                ok = Text(key, value, device.name);
            else if (key == "position")
                ok = Text(key, value, device.position);
            else if (key == "firmware")
                ok = Text(key, value, device.firmware);
            else if (key == "password")
                ok = Text(key, value, device.password);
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
            Fail(where_ + "." + key + " must be a string");
            return false;
        }
        out = value.get<std::string>();
        return true;
    }

    bool Ports(const json& value, std::int32_t& out) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < kMinPortCount ||
            value.get<std::int64_t>() > kMaxPortCount) {
            Fail(where_ + ".ports must be a whole number from " + std::to_string(kMinPortCount) +
                 " to " + std::to_string(kMaxPortCount) + ", got " + value.dump());
            return false;
        }
        out = static_cast<std::int32_t>(value.get<std::int64_t>());
        return true;
    }

    bool Mac(const json& value, MacBytes& out) {
        std::optional<MacBytes> mac;
        if (value.is_string())
            mac = ParseMacText(value.get<std::string>());
        if (!mac) {
            Fail(where_ + ".mac must be six hexadecimal pairs like \"00-1A-2B-3C-4D-01\", got " +
                 value.dump());
            return false;
        }
        out = *mac;
        return true;
    }

    bool Ip(const json& value, Ipv4Bytes& out) {
        std::optional<Ipv4Bytes> ip;
        if (value.is_string())
            ip = ParseDottedAddress(value.get<std::string>());
        if (!ip) {
            Fail(where_ + ".ip must be a dotted IPv4 address like \"127.0.0.11\", got " +
                 value.dump());
            return false;
        }
        if (auto why = CheckDeviceAddress(*ip); !why.empty()) {
            Fail(where_ + ".ip " + value.dump() + ": " + why);
            return false;
        }
        out = *ip;
        return true;
    }

    bool Flag(const std::string& key, const json& value, bool& out) {
        if (!value.is_boolean()) {
            Fail(where_ + ".faults." + key + " must be true or false");
            return false;
        }
        out = value.get<bool>();
        return true;
    }

    bool Faults(const json& node, DeviceFaults& out) {
        if (!node.is_object()) {
            Fail(where_ + ".faults must be an object");
            return false;
        }
        for (const auto& [key, value] : node.items()) {
            bool ok = true;
            if (key == "silent")
                ok = Flag(key, value, out.silent);
            else if (key == "oversize")
                ok = Flag(key, value, out.oversize);
            else if (key == "wrong_digest")
                ok = Flag(key, value, out.wrongDigest);
            else if (key == "stale_nonce")
                ok = Flag(key, value, out.staleNonce);
            else if (key == "record_ip")
                ok = RecordIp(value, out.recordIp);
            else if (key == "delay_ms")
                ok = Delay(value, out.delayMs);
            else if (key == "refuse_upload")
                ok = Flag(key, value, out.refuseUpload);
            else if (key == "short_challenge")
                ok = Flag(key, value, out.shortChallenge);
            else if (key == "long_challenge")
                ok = Flag(key, value, out.longChallenge);
            else if (key == "drop_mid_body")
                ok = Flag(key, value, out.dropMidBody);
            else if (key == "stall_body")
                ok = Flag(key, value, out.stallBody);
            else if (key == "no_completion")
                ok = Flag(key, value, out.noCompletion);
            else if (key == "deny_login")
                ok = Flag(key, value, out.denyLogin);
            else if (key == "deny_command")
                ok = Flag(key, value, out.denyCommand);
            else if (key == "command_reply_type")
                ok = ReplyType(value, out.commandReplyType);
            else if (key == "drop_first")
                ok = WholeNumber(key, value, kMaxDropFirst, out.dropFirst);
            else if (key == "other_mac")
                ok = Flag(key, value, out.otherMac);
            else if (key == "stray_copies")
                ok = Flag(key, value, out.strayCopies);
            else {
                Fail(where_ + ".faults: unknown fault " + Quoted(key));
                return false;
            }
            if (!ok)
                return false;
        }
        return true;
    }

    bool RecordIp(const json& value, std::optional<Ipv4Bytes>& out) {
        std::optional<Ipv4Bytes> ip;
        if (value.is_string())
            ip = ParseDottedAddress(value.get<std::string>());
        if (!ip) {
            Fail(where_ + ".faults.record_ip must be a dotted IPv4 address, got " + value.dump());
            return false;
        }
        out = ip;
        return true;
    }

    bool WholeNumber(const std::string& key, const json& value, std::uint32_t most,
                     std::uint32_t& out) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
            value.get<std::int64_t>() > most) {
            Fail(where_ + ".faults." + key + " must be a whole number from 0 to " +
                 std::to_string(most) + ", got " + value.dump());
            return false;
        }
        out = static_cast<std::uint32_t>(value.get<std::int64_t>());
        return true;
    }

    bool ReplyType(const json& value, std::optional<std::uint8_t>& out) {
        std::uint32_t type = 0;
        if (!WholeNumber("command_reply_type", value, 255, type))
            return false;
        out = static_cast<std::uint8_t>(type);
        return true;
    }

    bool Delay(const json& value, std::uint32_t& out) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
            value.get<std::int64_t>() > kMaxDelayMs) {
            Fail(where_ + ".faults.delay_ms must be a whole number from 0 to " +
                 std::to_string(kMaxDelayMs) + ", got " + value.dump());
            return false;
        }
        out = static_cast<std::uint32_t>(value.get<std::int64_t>());
        return true;
    }

    std::string where_;
    std::string error_;
};

}  // namespace

void MergeFaults(DeviceFaults& faults, const DeviceFaults& extra) {
    faults.silent = faults.silent || extra.silent;
    faults.oversize = faults.oversize || extra.oversize;
    faults.wrongDigest = faults.wrongDigest || extra.wrongDigest;
    faults.staleNonce = faults.staleNonce || extra.staleNonce;
    if (extra.recordIp)
        faults.recordIp = extra.recordIp;
    if (extra.delayMs != 0)
        faults.delayMs = extra.delayMs;
    faults.refuseUpload = faults.refuseUpload || extra.refuseUpload;
    faults.shortChallenge = faults.shortChallenge || extra.shortChallenge;
    faults.longChallenge = faults.longChallenge || extra.longChallenge;
    faults.dropMidBody = faults.dropMidBody || extra.dropMidBody;
    faults.stallBody = faults.stallBody || extra.stallBody;
    faults.noCompletion = faults.noCompletion || extra.noCompletion;
    faults.denyLogin = faults.denyLogin || extra.denyLogin;
    faults.denyCommand = faults.denyCommand || extra.denyCommand;
    if (extra.commandReplyType)
        faults.commandReplyType = extra.commandReplyType;
    if (extra.dropFirst != 0)
        faults.dropFirst = extra.dropFirst;
    faults.otherMac = faults.otherMac || extra.otherMac;
    faults.strayCopies = faults.strayCopies || extra.strayCopies;
}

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
    } catch (const json::parse_error& e) {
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
    result.devices = std::move(parsed);
    return result;
}

DevicesLoadResult LoadDevicesFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        DevicesLoadResult result;
        result.error = "cannot read the configuration file " + path.string();
        return result;
    }
    auto result = ParseDevicesJson(text.str());
    if (!result.devices)
        result.error = path.string() + ": " + result.error;
    return result;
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
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const auto& device = config.devices[i];
        const std::string where = "devices[" + std::to_string(i) + "]";
        if (device.ports < kMinPortCount || device.ports > kMaxPortCount)
            return where + ".ports must be from " + std::to_string(kMinPortCount) + " to " +
                   std::to_string(kMaxPortCount);
        if (auto why = CheckDeviceAddress(device.ip); !why.empty())
            return where + ".ip " + FormatIpv4(device.ip) + ": " + why;
        if (device.faults.delayMs > kMaxDelayMs)
            return where + ".faults.delay_ms can be at most " + std::to_string(kMaxDelayMs);
        if (device.faults.dropFirst > kMaxDropFirst)
            return where + ".faults.drop_first can be at most " + std::to_string(kMaxDropFirst);
    }
    return {};
}

}  // namespace quorvel
