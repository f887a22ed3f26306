#include "protocol/network_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace quorvel {
namespace {

struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

NetworkInterface& EntryFor(std::vector<NetworkInterface>& interfaces, std::string_view label) {
    // A labelled extra address ("eth0:1") belongs to its interface.
    const std::string name(label.substr(0, label.find(':')));
    const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const NetworkInterface& i) { return i.name == name; });
    if (found != interfaces.end())
        return *found;
    return interfaces.emplace_back(NetworkInterface{.name = name});
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* item = raw; item != nullptr; item = item->ifa_next) {
        if (item->ifa_name == nullptr)
            continue;
        NetworkInterface& entry = EntryFor(interfaces, item->ifa_name);
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.canBroadcast = (item->ifa_flags & IFF_BROADCAST) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        if (item->ifa_addr == nullptr)
            continue;
        if (item->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll link{};
            std::memcpy(&link, item->ifa_addr, sizeof link);
            entry.index = static_cast<unsigned>(link.sll_ifindex);
        } else if (item->ifa_addr->sa_family == AF_INET && !entry.address) {
            sockaddr_in inet{};
            std::memcpy(&inet, item->ifa_addr, sizeof inet);
            Ipv4Bytes address{};
            std::memcpy(address.data(), &inet.sin_addr, address.size());
            entry.address = address;
            if (item->ifa_netmask != nullptr && item->ifa_netmask->sa_family == AF_INET) {
                sockaddr_in mask{};
                std::memcpy(&mask, item->ifa_netmask, sizeof mask);
                Ipv4Bytes netmask{};
                std::memcpy(netmask.data(), &mask.sin_addr, netmask.size());
                entry.netmask = netmask;
            }
        }
    }
    for (NetworkInterface& entry : interfaces) {
        if (entry.index == 0)
            entry.index = ::if_nametoindex(entry.name.c_str());
    }
    std::erase_if(interfaces, [](const NetworkInterface& entry) { return entry.index == 0; });
    return interfaces;
}

bool LeadsToLan(const NetworkInterface& interface) {
    return interface.up && interface.canBroadcast && !interface.loopback &&
           interface.address.has_value();
}

bool OnAttachedSubnet(const NetworkInterface& interface, const Ipv4Bytes& address) {
    if (!interface.address || !interface.netmask)
        return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto mask = (*interface.netmask)[i];
        if ((address[i] & mask) != ((*interface.address)[i] & mask))
            return false;
    }
    return true;
}

std::vector<NetworkInterface> BroadcastInterfaces(std::span<const NetworkInterface> all,
                                                  std::span<const std::string> names) {
    std::vector<NetworkInterface> chosen;
    for (const NetworkInterface& interface : all) {
        const bool named =
            names.empty() || std::find(names.begin(), names.end(), interface.name) != names.end();
        if (named && LeadsToLan(interface))
            chosen.push_back(interface);
    }
    return chosen;
}

}  // namespace quorvel
