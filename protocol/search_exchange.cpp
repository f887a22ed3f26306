#include <algorithm>

#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"
#include "protocol/search_messages.h"

namespace quorvel {

DevResult ProtocolClient::SearchExchange(const Ipv4Bytes& address, int seconds,
                                         const IdleCallback& idle, bool broadcast,
                                         const std::stop_token& stop) {
    return SearchExchangeOf(std::span(&address, 1), seconds, idle, broadcast, stop);
}

DevResult ProtocolClient::ConnectDevices(std::span<const Ipv4Bytes> addresses,
                                         const std::stop_token& stop) {
    sendError_ = {};
    if (stop.stop_requested())
        return DEV_STOPPED;
    if (addresses.empty())
        return DEV_OK;
    return SearchExchangeOf(addresses, kConnectSeconds, {}, false, stop);
}

DevResult ProtocolClient::SearchExchangeOf(std::span<const Ipv4Bytes> addresses, int seconds,
                                           const IdleCallback& idle, bool broadcast,
                                           const std::stop_token& stop) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;

    seconds = std::clamp(seconds, 0, kLongestWaitSeconds);
    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + static_cast<std::uint32_t>(seconds) * 1000u;

    // Each address once; a unicast search ends when every one has answered.
    std::vector<Ipv4Bytes> pending;
    if (broadcast) {
        table_.MarkStale({}, true);
    } else {
        for (const Ipv4Bytes& address : addresses) {
            if (std::ranges::find(pending, address) != pending.end())
                continue;
            pending.push_back(address);
            table_.MarkStale(address, false);
        }
    }

    struct Destination {
        Endpoint endpoint;
        Outlets outlets;
    };
    std::vector<Destination> destinations;
    if (broadcast) {
        const Endpoint endpoint{settings_.broadcastAddress, settings_.devicePort};
        destinations.push_back({endpoint, OutletsFor(endpoint)});
    } else {
        for (const Ipv4Bytes& address : pending) {
            const Endpoint endpoint{address, settings_.devicePort};
            destinations.push_back({endpoint, OutletsFor(endpoint)});
        }
    }
    // Made with the first copy; every later copy repeats the same bytes, to
    // every address asked.
    std::optional<Nonce> nonce;
    std::vector<std::uint8_t> request;
    SendTally tally;

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (!nonce) {
            nonce = MakeNonce();
            request = EncodeSearchRequest({broadcast, *nonce}, secret_);
        }
        for (const Destination& destination : destinations) {
            // An address that has answered is asked no more.
            if (!broadcast &&
                std::ranges::find(pending, destination.endpoint.address) == pending.end())
                continue;
            tally.Count(SendCopy(request, destination.endpoint, destination.outlets));
        }
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> datagram, std::size_t length) {
        const auto stored = AcceptSearchReply(datagram, length, *nonce, broadcast);
        if (broadcast || !stored)
            return false;
        std::erase(pending, *stored);
        return pending.empty();
    };
    steps.idle = idle;

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    sendError_ = tally.FailureOfAll();
    // Cut short, or with no copy sent, the search cannot tell who is gone:
    // nobody is dropped.
    if (end == ExchangeEnd::Stopped || sendError_) {
        table_.KeepStale();
        if (end == ExchangeEnd::Stopped)
            return DEV_STOPPED;
    } else {
        table_.PruneDevices();
    }
    if (end == ExchangeEnd::Answered)
        return DEV_OK;
    return broadcast ? DEV_OK : DEV_NO_ANSWER;
}

std::optional<Ipv4Bytes> ProtocolClient::AcceptSearchReply(std::span<std::uint8_t> datagram,
                                                           std::size_t length, const Nonce& nonce,
                                                           bool broadcast) {
    if (length > datagram.size())
        return std::nullopt;  // cut short: longer than any reply
    const auto reply = DecodeSearchReply(datagram.first(length), secret_);
    if (!reply || reply->nonce != nonce)
        return std::nullopt;
    const DeviceRecord record = DecodeDeviceRecord(reply->record);
    table_.UpsertDevice(record, broadcast);
    return record.IpAddress;
}

}  // namespace quorvel
