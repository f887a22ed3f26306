#include "frontend/command_engine.h"

#include <algorithm>
#include <bit>

#include "firmware/upgrade_firmware.h"
#include "frontend/address_refusal.h"
#include "frontend/port_list.h"
#include "frontend/translation.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

bool OnLoopback(const Ipv4Bytes& address) {
    return address[0] == 127;
}

class ChangeIpAction final : public DeviceAction {
public:
    ChangeIpAction(std::string text, Ipv4Bytes address, TakenAddress taken)
        : text_(std::move(text)), address_(address), taken_(taken) {}

    Operation Kind() const override { return Operation::kChangeIp; }

    std::optional<std::string> Check(const SelectedDevice& device,
                                     std::span<const DeviceSnapshot> known,
                                     std::vector<std::string>& warnings) const override {
        // Loopback waits for the device: only a simulated one lives there.
        const auto current = ParseStrictAddress(device.ip);
        if (OnLoopback(address_) && !(current && OnLoopback(*current)))
            return UnusableAddressMessage(text_);
        if (taken_ == TakenAddress::kAgreed)
            return std::nullopt;
        for (const DeviceSnapshot& other : ReviewAddressChange(device, address_, known).holders)
            warnings.push_back(
                Fill(Tr("OperatorMessages", "Warning: %1 is already the address of %2"),
                     {text_, MacToText(other.mac)}));
        return std::nullopt;
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) const override {
        return client.ChangeDeviceIp(device.mac, device.ip, text_, password, stop);
    }

private:
    std::string text_;
    Ipv4Bytes address_;
    TakenAddress taken_;
};

class RebootAction final : public DeviceAction {
public:
    Operation Kind() const override { return Operation::kReboot; }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) const override {
        return client.RebootDevice(device.mac, device.ip, password, stop);
    }
};

class KillPortsAction final : public DeviceAction {
public:
    // text: the list as typed, for the words of a refusal; empty for marks.
    KillPortsAction(std::string text, std::uint32_t mask) : text_(std::move(text)), mask_(mask) {}

    Operation Kind() const override { return Operation::kKillPorts; }

    std::optional<std::string> Check(const SelectedDevice& device, std::span<const DeviceSnapshot>,
                                     std::vector<std::string>&) const override {
        // "outside 1 to 0" would be no help: the device has nothing to choose from.
        if (device.portCount < 1)
            return Fill(Tr("OperatorMessages", "%1 reports %2 ports: it has none to kill"),
                        {MacToText(device.mac), std::to_string(device.portCount)});
        const int highest = std::min(device.portCount, kMaxDevicePorts);
        std::string error;
        if (!text_.empty())
            return ParsePortList(text_, highest, error) ? std::nullopt : std::optional(error);
        const int last = std::bit_width(mask_);
        if (last > highest)
            return PortOutsideMessage(last, highest);
        return std::nullopt;
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) const override {
        return client.KillDevicePorts(device.mac, device.ip, password, mask_, stop);
    }

private:
    std::string text_;
    std::uint32_t mask_;
};

class UpgradeAction final : public DeviceAction {
public:
    UpgradeAction(const LoadedFirmware& image, ProgressCallback progress, UploadReceipt* receipt)
        : image_(image), progress_(std::move(progress)), receipt_(receipt) {}

    Operation Kind() const override { return Operation::kUpgrade; }

    std::optional<std::string> Check(const SelectedDevice& device,
                                     std::span<const DeviceSnapshot> known,
                                     std::vector<std::string>&) const override {
        return UpgradeRefusal(device, known);
    }

    DevResult Carry(ProtocolClient& client, const SelectedDevice& device, std::string_view password,
                    const std::stop_token& stop) const override {
        return UploadLoadedFirmware(client, device.ip, image_, password, progress_, stop, receipt_);
    }

private:
    const LoadedFirmware& image_;
    ProgressCallback progress_;
    UploadReceipt* receipt_;
};

}  // namespace

std::optional<std::string> DeviceAction::Check(const SelectedDevice&,
                                               std::span<const DeviceSnapshot>,
                                               std::vector<std::string>&) const {
    return std::nullopt;
}

AddressChange ReviewAddressChange(const SelectedDevice& device, const Ipv4Bytes& newAddress,
                                  std::span<const DeviceSnapshot> known) {
    AddressChange change;
    for (const DeviceSnapshot& other : known) {
        if (other.address == newAddress && other.mac != device.mac)
            change.holders.push_back(other);
    }
    if (!change.holders.empty()) {
        change.kind = AddressChangeKind::kTaken;
        return change;
    }
    // A device whose record names another address than it answers from is
    // given the address all the same: that mends its record.
    const auto self = std::ranges::find(known, device.mac, &DeviceSnapshot::mac);
    const bool recordAgrees = self == known.end() || self->recordAddress == newAddress;
    if (ParseStrictAddress(device.ip) == newAddress && recordAgrees)
        change.kind = AddressChangeKind::kUnchanged;
    return change;
}

ActionOrRefusal MakeChangeIpAction(std::string_view newIp, TakenAddress taken) {
    const auto address = ParseTypedAddress(newIp);
    if (!address)
        return {nullptr, *TypedAddressRefusal(newIp)};
    if (!IsHostAddress(*address) && !OnLoopback(*address))
        return {nullptr, UnusableAddressMessage(newIp)};
    return {std::make_unique<ChangeIpAction>(std::string(newIp), *address, taken), {}};
}

std::unique_ptr<DeviceAction> MakeRebootAction() {
    return std::make_unique<RebootAction>();
}

ActionOrRefusal MakeKillPortsAction(std::string_view ports) {
    std::string error;
    const auto mask = ParsePortList(ports, kMaxDevicePorts, error);
    if (!mask)
        return {nullptr, error};
    return {std::make_unique<KillPortsAction>(std::string(ports), *mask), {}};
}

ActionOrRefusal MakeKillPortsAction(std::uint32_t mask) {
    if (mask == 0)
        return {nullptr, SelectPortMessage()};
    return {std::make_unique<KillPortsAction>(std::string(), mask), {}};
}

std::optional<std::string> UpgradeRefusal(const SelectedDevice& device,
                                          std::span<const DeviceSnapshot> known) {
    const auto address = ParseStrictAddress(device.ip);
    if (!address)
        return std::nullopt;
    const auto shared = SharedAddresses(known);
    const SharedAddress* sharing = FindSharedAddress(shared, *address);
    if (sharing == nullptr)
        return std::nullopt;
    return SharedAddressRefusal(device.ip, sharing->macs.size());
}

std::unique_ptr<DeviceAction> MakeUpgradeAction(const LoadedFirmware& image,
                                                ProgressCallback progress, UploadReceipt* receipt) {
    return std::make_unique<UpgradeAction>(image, std::move(progress), receipt);
}

CommandOutcome RunDeviceCommand(ProtocolClient& client, const SelectedDevice& device,
                                const DeviceAction& action, const CommandHooks& hooks,
                                const std::stop_token& stop) {
    CommandOutcome outcome;
    std::vector<std::string> warnings;
    if (auto refusal = action.Check(device, client.Table().Snapshot(), warnings)) {
        outcome.end = CommandEnd::kRefused;
        outcome.refusal = std::move(*refusal);
        return outcome;
    }
    if (hooks.warn) {
        for (const std::string& warning : warnings)
            hooks.warn(warning);
    }
    // A device without a password takes the empty one, unasked.
    DevicePassword password;
    if (device.passwordSet) {
        auto given = hooks.askPassword ? hooks.askPassword(device) : std::nullopt;
        if (!given) {
            outcome.end = CommandEnd::kNoPassword;
            return outcome;
        }
        password = std::move(*given);
    }
    const auto exchange = [&](const std::stop_token& exchangeStop) {
        return action.Carry(client, device, password.Text(), exchangeStop);
    };
    outcome.result = hooks.runExchange ? hooks.runExchange(exchange) : exchange(stop);
    return outcome;
}

}  // namespace quorvel
