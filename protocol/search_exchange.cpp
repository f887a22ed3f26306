#include <algorithm>
#include <set>

#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"
#include "protocol/search_messages.h"

namespace quorvel {

DevResult ProtocolClient::SearchExchange(const Ipv4Bytes& address, int seconds,
                                         const IdleCallback& idle, bool broadcast,
                                         const std::stop_token& stop) {
    seconds = std::clamp(seconds, 0, kLongestWaitSeconds);
    return SearchExchangeOf(std::span(&address, 1), static_cast<std::uint32_t>(seconds) * 1000u,
                            idle, broadcast, stop);
}

DevResult ProtocolClient::ConnectDevices(std::span<const Ipv4Bytes> addresses,
                                         const std::stop_token& stop) {
    return ConnectAddresses(addresses, HeldDevices::kRelease, stop);
}

DevResult ProtocolClient::ConnectRestartedDevices(std::span<const Ipv4Bytes> addresses,
                                                  const std::stop_token& stop) {
    return ConnectAddresses(addresses, HeldDevices::kKeep, stop);
}

DevResult ProtocolClient::ConnectAddresses(std::span<const Ipv4Bytes> addresses, HeldDevices held,
                                           const std::stop_token& stop) {
    sendError_ = {};
    if (stop.stop_requested())
        return DEV_STOPPED;
    if (addresses.empty())
        return DEV_OK;
    return SearchExchangeOf(addresses, kConnectSeconds * 1000u, {}, false, stop, held);
}

std::vector<NetworkInterface> ProtocolClient::LansHolding(std::span<const Ipv4Bytes> addresses) {
    const auto all = interfaceLister_ ? interfaceLister_() : ListNetworkInterfaces();
    std::vector<NetworkInterface> lans;
    for (const NetworkInterface& interface : BroadcastInterfaces(all, settings_.interfaces)) {
        if (std::ranges::any_of(addresses, [&](const Ipv4Bytes& address) {
                return OnAttachedSubnet(interface, address);
            }))
            lans.push_back(interface);
    }
    return lans;
}

DevResult ProtocolClient::SearchExchangeOf(std::span<const Ipv4Bytes> addresses,
                                           std::uint32_t windowMs, const IdleCallback& idle,
                                           bool broadcast, const std::stop_token& stop,
                                           HeldDevices held, const std::set<MacBytes>* wanted,
                                           std::uint32_t resendPeriodMs) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;

    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + windowMs;

    // Each address once.
    std::vector<Ipv4Bytes> asked;
    if (broadcast) {
        table_.MarkStale({}, true, held);
    } else {
        for (const Ipv4Bytes& address : addresses) {
            if (std::ranges::find(asked, address) != asked.end())
                continue;
            asked.push_back(address);
            table_.MarkStale(address, false, held);
        }
    }

    struct Destination {
        Endpoint endpoint;
        Outlets outlets;
        bool broadcastCopy = false;  // the request with the broadcast flag
    };
    std::vector<Destination> destinations;
    if (broadcast) {
        const Endpoint endpoint{settings_.broadcastAddress, settings_.devicePort};
        destinations.push_back({endpoint, OutletsFor(endpoint), true});
    } else {
        for (const Ipv4Bytes& address : asked) {
            const Endpoint endpoint{address, settings_.devicePort};
            destinations.push_back({endpoint, OutletsFor(endpoint), false});
        }
        // A unicast reaches the one device ARP picked for the address; two
        // devices that both hold it both hear a broadcast. So the look-up by
        // address also broadcasts the request on each directly attached LAN
        // that holds an address asked (one copy per LAN, whatever the number
        // of addresses), and waits its whole window rather than ending at the
        // first reply: every device that answers at an address is heard
        // before anything is sent to it. A router's far side is reached by
        // unicast only; there two devices of one address are told apart
        // only when both answer it.
        if (auto lans = LansHolding(asked); !lans.empty()) {
            socket_->SizeReceiveQueueFor(lans.size());
            destinations.push_back({{kLimitedBroadcast, settings_.devicePort},
                                    {.byRoute = false, .interfaces = std::move(lans)},
                                    true});
        }
    }
    // Made with the first copy; every later copy repeats the same bytes, to
    // every address asked.
    std::optional<Nonce> nonce;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> broadcastRequest;
    SendTally tally;
    std::vector<Ipv4Bytes> heard;
    std::set<MacBytes> wantedHeard;
    const bool untilWanted = broadcast && wanted != nullptr && !wanted->empty();

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (!nonce) {
            nonce = MakeNonce();
            request = EncodeSearchRequest({false, *nonce}, secret_);
            broadcastRequest = EncodeSearchRequest({true, *nonce}, secret_);
        }
        for (const Destination& destination : destinations) {
            tally.Count(SendCopy(destination.broadcastCopy ? broadcastRequest : request,
                                 destination.endpoint, destination.outlets));
        }
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> datagram, std::size_t length,
                      const Endpoint& source) {
        // A reply answers for the address it came from, whatever its record
        // names. Devices of a LAN the request was broadcast on that hold no
        // address asked are no answer to this look-up, and are not stored.
        if (!broadcast && std::ranges::find(asked, source.address) == asked.end())
            return false;
        MacBytes mac{};
        if (!AcceptSearchReply(datagram, length, *nonce, broadcast, source.address, mac))
            return false;
        if (std::ranges::find(heard, source.address) == heard.end())
            heard.push_back(source.address);
        if (untilWanted && wanted->contains(mac))
            wantedHeard.insert(mac);
        return untilWanted && wantedHeard.size() == wanted->size();
    };
    steps.idle = idle;
    steps.resendPeriodMs = resendPeriodMs;

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    sendError_ = tally.FailureOfAll();
    // Cut short, ended once the devices wanted answered, or with no copy
    // sent, the search cannot tell who is gone: nobody is dropped.
    if (end == ExchangeEnd::Stopped || end == ExchangeEnd::Answered || sendError_) {
        table_.KeepStale();
        if (end == ExchangeEnd::Stopped)
            return DEV_STOPPED;
    } else {
        table_.PruneDevices();
    }
    if (broadcast)
        return DEV_OK;
    return heard.size() == asked.size() ? DEV_OK : DEV_NO_ANSWER;
}

bool ProtocolClient::AcceptSearchReply(std::span<std::uint8_t> datagram, std::size_t length,
                                       const Nonce& nonce, bool broadcast, const Ipv4Bytes& source,
                                       MacBytes& mac) {
    if (length > datagram.size())
        return false;  // cut short: longer than any reply
    const auto reply = DecodeSearchReply(datagram.first(length), secret_);
    if (!reply || reply->nonce != nonce)
        return false;
    const DeviceRecord record = DecodeDeviceRecord(reply->record);
    mac = record.MacAddress;
    table_.UpsertDevice(record, broadcast, source);
    return true;
}

}  // namespace quorvel
