#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_record.h"
#include "protocol/ipv4.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// A device as the operator names it: an IPv4 address or a MAC address.
struct DeviceName {
    std::string text;
    std::optional<Ipv4Bytes> address;
    std::optional<MacBytes> mac;
};

// An address typed for a device: four decimal numbers, neither 0.0.0.0 nor
// 255.255.255.255.
std::optional<Ipv4Bytes> ParseTypedAddress(std::string_view text);

// Nothing when the text is neither an IPv4 address in four decimal numbers
// (neither 0.0.0.0 nor 255.255.255.255) nor a MAC address ("-" or ":"
// between the bytes, either case). Typed names are held to the strict forms,
// so that nothing typed is taken for what it was not meant to be.
std::optional<DeviceName> ParseDeviceName(std::string_view text);

// The message for a device name ParseDeviceName refuses; for an address,
// with the reason (TypedAddressRefusal).
std::string InvalidDeviceMessage(std::string_view text);

// An address that two or more devices of the list answer from: a
// misconfigured device can hold another's. A TCP upload to it reaches
// whichever ARP picks, so nothing may be sent there by the device's row.
struct SharedAddress {
    Ipv4Bytes address{};
    std::vector<MacBytes> macs;  // in list order

    friend bool operator==(const SharedAddress&, const SharedAddress&) = default;
};

// Every address that more than one MAC address of devices answers from (the
// address each was heard from, not the one its record names), in the order
// the address first appears.
std::vector<SharedAddress> SharedAddresses(std::span<const DeviceSnapshot> devices);

// The entry of shared for address, or nothing when it is held once.
const SharedAddress* FindSharedAddress(std::span<const SharedAddress> shared,
                                       const Ipv4Bytes& address);

// What the look-up of one address (the connect command) found, as both front
// ends read it.
struct ConnectFinding {
    // DEV_OK when a listed device answered from the address, DEV_STOPPED or
    // DEV_SOCKET_ERROR as the look-up gave them, else DEV_NO_ANSWER.
    DevResult result = DEV_NO_ANSWER;
    // The listed devices heard at the address, in list order.
    std::vector<DeviceSnapshot> found;
    // What the operator should know of them: SharedAddressMessage when more
    // than one answers there (anything sent to the address could reach any of
    // them), then RecordAddressMessage for each whose record names another
    // address.
    std::vector<std::string> sharedWarnings;
    std::vector<std::string> recordWarnings;

    bool Shared() const { return found.size() > 1; }
};

// Reads the result of ConnectDevice(address) against the devices the client
// lists after it.
ConnectFinding ReadConnectFinding(DevResult result, const Ipv4Bytes& address,
                                  std::span<const DeviceSnapshot> devices);

// What a command needs of the device, as the main window takes it from the
// selected row of the device list.
struct SelectedDevice {
    MacBytes mac{};
    std::string ip;
    int portCount = 0;
    bool passwordSet = false;
};

struct DeviceSelection {
    std::optional<SelectedDevice> device;
    DevResult result = DEV_NO_ANSWER;  // DEV_OK exactly when device is set
    // Named by an address that more than one device answers from: every one
    // of them, in list order (device is the first). Anything sent to the
    // address could reach any of them.
    std::vector<MacBytes> sharers;
};

// Finds the device: an address by the look-up of the connect command (which
// hears every device that answers there), a MAC address by a broadcast
// search of the given seconds, so that a device outside the operator's
// subnet is still found.
DeviceSelection SelectDevice(ProtocolClient& client, const DeviceName& name, int seconds,
                             const std::stop_token& stop = {});

}  // namespace quorvel
