#include <algorithm>

#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"
#include "protocol/search_messages.h"

namespace quorvel {

DevResult ProtocolClient::SearchExchange(const Ipv4Bytes& address, int seconds,
                                         const IdleCallback& idle, bool broadcast,
                                         const std::stop_token& stop) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;

    seconds = std::clamp(seconds, 0, kLongestWaitSeconds);
    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + static_cast<std::uint32_t>(seconds) * 1000u;
    table_.MarkStale(address, broadcast);

    const Endpoint destination{broadcast ? settings_.broadcastAddress : address,
                               settings_.devicePort};
    const Outlets outlets = OutletsFor(destination);
    // Made with the first copy; every later copy repeats the same bytes.
    std::optional<Nonce> nonce;
    std::vector<std::uint8_t> request;
    SendTally tally;

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (!nonce) {
            nonce = MakeNonce();
            request = EncodeSearchRequest({broadcast, *nonce}, secret_);
        }
        tally.Count(SendCopy(request, destination, outlets));
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> datagram, std::size_t length) {
        return AcceptSearchReply(datagram, length, *nonce, address, broadcast);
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

bool ProtocolClient::AcceptSearchReply(std::span<std::uint8_t> datagram, std::size_t length,
                                       const Nonce& nonce, const Ipv4Bytes& address,
                                       bool broadcast) {
    if (length > datagram.size())
        return false;  // cut short: longer than any reply
    const auto reply = DecodeSearchReply(datagram.first(length), secret_);
    if (!reply || reply->nonce != nonce)
        return false;
    const DeviceRecord record = DecodeDeviceRecord(reply->record);
    const bool endsSearch = !broadcast && record.IpAddress == address;
    table_.UpsertDevice(record, broadcast);
    return endsSearch;
}

}  // namespace quorvel
