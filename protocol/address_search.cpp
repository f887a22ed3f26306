#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"
#include "protocol/search_messages.h"

namespace quorvel {
namespace {

// A request due this long ago or more was held up (a busy machine): the
// pace starts again from now rather than catching up in a burst.
constexpr std::uint32_t kPaceSlackMs = 50;

std::uint32_t AddressValue(const Ipv4Bytes& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
}

}  // namespace

DevResult ProtocolClient::SearchAddresses(std::span<const Ipv4Bytes> addresses,
                                          int requestsPerSecond, AddressSearchProgress& progress,
                                          const AddressSearchObserver& observer,
                                          const std::stop_token& stop) {
    progress = {};
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;
    const auto rate = static_cast<std::uint64_t>(std::clamp(
        requestsPerSecond, kFewestAddressRequestsPerSecond, kMostAddressRequestsPerSecond));

    // Looked up by value; asked in the order given, each once.
    std::vector<std::uint32_t> sortedAsked;
    sortedAsked.reserve(addresses.size());
    for (const Ipv4Bytes& address : addresses)
        sortedAsked.push_back(AddressValue(address));
    std::ranges::sort(sortedAsked);
    sortedAsked.erase(std::unique(sortedAsked.begin(), sortedAsked.end()), sortedAsked.end());
    const auto indexOf = [&](const Ipv4Bytes& address) -> std::optional<std::size_t> {
        const std::uint32_t value = AddressValue(address);
        const auto at = std::ranges::lower_bound(sortedAsked, value);
        if (at == sortedAsked.end() || *at != value)
            return std::nullopt;
        return static_cast<std::size_t>(at - sortedAsked.begin());
    };
    std::vector<Ipv4Bytes> asked;
    asked.reserve(sortedAsked.size());
    {
        std::vector<bool> taken(sortedAsked.size(), false);
        for (const Ipv4Bytes& address : addresses) {
            const std::size_t index = *indexOf(address);
            if (!taken[index]) {
                taken[index] = true;
                asked.push_back(address);
            }
        }
    }
    progress.total = asked.size();
    if (asked.empty())
        return DEV_OK;

    table_.MarkStaleWhere([&](const Ipv4Bytes& address) { return indexOf(address).has_value(); });

    const Nonce nonce = MakeNonce();
    const std::vector<std::uint8_t> request = EncodeSearchRequest({false, nonce}, secret_);
    std::vector<bool> heard(sortedAsked.size(), false);
    SendTally tally;
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    const auto tell = [&] {
        if (observer)
            observer(progress);
    };

    const std::uint32_t start = clock_.NowMs();
    std::uint32_t paceBase = start;
    std::uint64_t sentSinceBase = 0;
    std::uint32_t end = start + kAddressSearchGraceMs;  // once everything is sent
    bool stopped = false;
    for (;;) {
        if (stop.stop_requested()) {
            stopped = true;
            break;
        }
        std::uint32_t now = clock_.NowMs();
        std::uint32_t nextDue = now;
        // The requests due, in turn; a few at a time at high rates, none
        // ahead of their time.
        while (progress.asked < asked.size()) {
            nextDue = paceBase + static_cast<std::uint32_t>(sentSinceBase * 1000 / rate);
            if (!TimeReached(now, nextDue))
                break;
            if (now - nextDue >= kPaceSlackMs) {
                paceBase = now;
                sentSinceBase = 0;
            }
            const Endpoint to{asked[progress.asked], settings_.devicePort};
            const std::error_code error = socket_->SendTo(request, to);
            tally.Count(error);
            if (error)
                ++progress.unsent;
            ++progress.asked;
            ++sentSinceBase;
            tell();
            now = clock_.NowMs();
            if (progress.asked == asked.size())
                end = now + kAddressSearchGraceMs;
            if (stop.stop_requested())
                break;
        }
        if (stop.stop_requested())
            continue;  // said at the top of the loop
        const bool allAsked = progress.asked == asked.size();
        if (allAsked && TimeReached(now, end))
            break;
        std::uint32_t wait = allAsked ? TimeLeft(now, end) : TimeLeft(now, nextDue);
        wait = std::min(wait, kStopSliceMs);
        if (socket_->WaitReadable(wait)) {
            const auto arrival = socket_->Receive(buffer);
            if (!arrival)
                continue;
            const auto index = indexOf(arrival->source.address);
            if (!index)
                continue;  // from no address asked
            MacBytes mac{};
            if (!AcceptAddressReply(buffer, arrival->length, nonce, arrival->source.address, mac))
                continue;
            if (!heard[*index]) {
                heard[*index] = true;
                ++progress.answered;
                tell();
            }
        }
    }
    sendError_ = tally.FailureOfAll();
    if (stopped || sendError_) {
        table_.KeepStale();
        if (stopped)
            return DEV_STOPPED;
    } else {
        table_.PruneDevices();
    }
    return DEV_OK;
}

bool ProtocolClient::AcceptAddressReply(std::span<std::uint8_t> datagram, std::size_t length,
                                        const Nonce& nonce, const Ipv4Bytes& source,
                                        MacBytes& mac) {
    if (length > datagram.size())
        return false;  // cut short: longer than any reply
    const auto reply = DecodeSearchReply(datagram.first(length), secret_);
    if (!reply || reply->nonce != nonce)
        return false;
    const DeviceRecord record = DecodeDeviceRecord(reply->record);
    mac = record.MacAddress;
    // One entry per device: a device the broadcast found keeps that mark,
    // so that the next broadcast search still answers for it.
    table_.UpsertDevice(record, table_.FoundByBroadcast(mac), source);
    return true;
}

}  // namespace quorvel
