#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/ipv4.h"

namespace quorvel {

// One network interface of this host as the broadcasts see it.
struct NetworkInterface {
    unsigned index = 0;  // the system's interface index
    std::string name{};
    std::optional<Ipv4Bytes> address{};  // its first IPv4 address, if it has one
    std::optional<Ipv4Bytes> netmask{};  // the mask of that address's subnet
    bool up = false;
    bool canBroadcast = false;
    bool loopback = false;

    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// Lists the host's interfaces; a seam so tests can script them.
using NetworkInterfaceLister = std::function<std::vector<NetworkInterface>()>;

// Every interface of this host, in the system's order; nothing when they
// cannot be listed.
std::vector<NetworkInterface> ListNetworkInterfaces();

// True when a limited broadcast can leave by the interface to a LAN: it is
// up, can broadcast, is not loopback and has an IPv4 address to send from.
bool LeadsToLan(const NetworkInterface& interface);

// True when address lies in the subnet of the interface's address: a device
// there is on the interface's own LAN, reached without a router.
bool OnAttachedSubnet(const NetworkInterface& interface, const Ipv4Bytes& address);

// The interfaces a limited broadcast leaves by: every one leading to a LAN,
// or, when names are given, only those of them that are named.
std::vector<NetworkInterface> BroadcastInterfaces(std::span<const NetworkInterface> all,
                                                  std::span<const std::string> names = {});

}  // namespace quorvel
