#include "cli/device_selection.h"

#include <charconv>
#include <ostream>

#include "cli/client_failure.h"
#include "cli/exit_status.h"
#include "protocol/device_table.h"

namespace quorvel {
namespace {

std::optional<int> FindEntry(const DeviceTable& table, const DeviceName& name) {
    const auto entries = table.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DeviceRecord& record = entries[i].Record;
        if (name.mac ? record.MacAddress == *name.mac : record.IpAddress == *name.address)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

int PortCountOf(const std::string& text) {
    int count = 0;
    std::from_chars(text.data(), text.data() + text.size(), count);
    return count;
}

}  // namespace

std::optional<DeviceName> ParseDeviceName(std::string_view text) {
    DeviceName name{std::string(text), ParseDeviceAddress(text), std::nullopt};
    if (!name.address)
        name.mac = ParseMacText(text);
    if (!name.address && !name.mac)
        return std::nullopt;
    return name;
}

std::string InvalidDeviceMessage(std::string_view text) {
    // Something that looks like a MAC address gets the MAC message.
    if (text.find_first_of(":-") != std::string_view::npos)
        return "Invalid MAC address [" + std::string(text) + "]";
    return InvalidAddressMessage(text);
}

DeviceSelection SelectDevice(ProtocolClient& client, const DeviceName& name, int seconds) {
    DeviceSelection selection;
    selection.result =
        name.mac ? client.SearchAllDevices(seconds) : client.ConnectDevice(name.text);
    if (selection.result != DEV_OK && selection.result != DEV_NO_ANSWER)
        return selection;
    const auto index = FindEntry(client.Table(), name);
    DeviceInfo info;
    if (!index || !client.GetDeviceInfo(*index, info)) {
        selection.result = DEV_NO_ANSWER;
        return selection;
    }
    SelectedDevice device;
    // The MAC goes through its text, as it does from a row of the list.
    device.mac = TextToMac(MacToText(info.mac)).value_or(info.mac);
    device.ip = info.ip;
    device.portCount = PortCountOf(info.ports);
    device.passwordSet = info.password == "Y";
    selection.device = device;
    selection.result = DEV_OK;
    return selection;
}

int ReportSelectionFailure(const DeviceSelection& selection, const ProtocolClient& client,
                           std::ostream& err) {
    if (selection.result == DEV_NO_ANSWER) {
        err << "Device not found or no power!\n";
        return kExitNotFound;
    }
    return ReportClientFailure(selection.result, client, err);
}

}  // namespace quorvel
