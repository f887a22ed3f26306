#include "frontend/device_finder.h"

#include <algorithm>
#include <cctype>

#include "frontend/address_refusal.h"
#include "frontend/operator_messages.h"
#include "protocol/device_table.h"

namespace quorvel {

std::optional<Ipv4Bytes> ParseTypedAddress(std::string_view text) {
    const auto address = ParseStrictAddress(text);
    if (!address || *address == Ipv4Bytes{} || *address == kLimitedBroadcast)
        return std::nullopt;
    return address;
}

std::optional<DeviceName> ParseDeviceName(std::string_view text) {
    DeviceName name{std::string(text), ParseTypedAddress(text), std::nullopt};
    if (!name.address)
        name.mac = ParseMacText(text);
    if (!name.address && !name.mac)
        return std::nullopt;
    return name;
}

std::string InvalidDeviceMessage(std::string_view text) {
    // Something that looks like a MAC address gets the MAC message: with
    // separators, or twelve hexadecimal digits without them.
    const bool hexOnly = std::ranges::all_of(
        text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (text.find_first_of(":-") != std::string_view::npos || (text.size() == 12 && hexOnly))
        return InvalidMacMessage(text);
    return TypedAddressRefusal(text).value_or(InvalidAddressMessage(text));
}

std::vector<SharedAddress> SharedAddresses(std::span<const DeviceSnapshot> devices) {
    std::vector<SharedAddress> byAddress;
    for (const DeviceSnapshot& device : devices) {
        auto held = std::ranges::find(byAddress, device.address, &SharedAddress::address);
        if (held == byAddress.end())
            byAddress.push_back({device.address, {device.mac}});
        else if (std::ranges::find(held->macs, device.mac) == held->macs.end())
            held->macs.push_back(device.mac);
    }
    std::erase_if(byAddress, [](const SharedAddress& entry) { return entry.macs.size() < 2; });
    return byAddress;
}

const SharedAddress* FindSharedAddress(std::span<const SharedAddress> shared,
                                       const Ipv4Bytes& address) {
    const auto found = std::ranges::find(shared, address, &SharedAddress::address);
    return found == shared.end() ? nullptr : &*found;
}

ConnectFinding ReadConnectFinding(DevResult result, const Ipv4Bytes& address,
                                  std::span<const DeviceSnapshot> devices) {
    ConnectFinding finding;
    if (result == DEV_STOPPED || result == DEV_SOCKET_ERROR) {
        finding.result = result;
        return finding;
    }
    for (const DeviceSnapshot& device : devices) {
        if (device.address == address)
            finding.found.push_back(device);
    }
    // A device that answered but found the list full is not listed: not found here.
    finding.result = result == DEV_OK && !finding.found.empty() ? DEV_OK : DEV_NO_ANSWER;
    if (finding.result != DEV_OK) {
        finding.found.clear();
        return finding;
    }
    if (finding.Shared()) {
        std::vector<MacBytes> macs;
        for (const DeviceSnapshot& device : finding.found)
            macs.push_back(device.mac);
        finding.sharedWarnings.push_back(SharedAddressMessage(address, macs));
    }
    for (const DeviceSnapshot& device : finding.found) {
        if (device.recordAddress != device.address)
            finding.recordWarnings.push_back(
                RecordAddressMessage(device.mac, device.address, device.recordAddress));
    }
    return finding;
}

DeviceSelection SelectDevice(ProtocolClient& client, const DeviceName& name, int seconds,
                             const std::stop_token& stop) {
    DeviceSelection selection;
    selection.result = name.mac ? client.SearchAllDevices(seconds, {}, stop)
                                : client.ConnectDevice(name.text, stop);
    if (selection.result != DEV_OK && selection.result != DEV_NO_ANSWER)
        return selection;
    const auto devices = client.Table().Snapshot();
    const auto found = std::ranges::find_if(devices, [&](const DeviceSnapshot& device) {
        return name.mac ? device.mac == *name.mac : device.address == *name.address;
    });
    if (found == devices.end()) {
        selection.result = DEV_NO_ANSWER;
        return selection;
    }
    if (name.address) {
        const auto shared = SharedAddresses(devices);
        if (const SharedAddress* sharing = FindSharedAddress(shared, *name.address))
            selection.sharers = sharing->macs;
    }
    selection.device = SelectedDevice{.mac = found->mac,
                                      .ip = FormatIpv4(found->address),
                                      .portCount = found->portCount,
                                      .passwordSet = found->passwordSet};
    selection.result = DEV_OK;
    return selection;
}

}  // namespace quorvel
