#include <algorithm>

#include "protocol/command_messages.h"
#include "protocol/command_target.h"
#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"

namespace quorvel {

DevResult ProtocolClient::LoginDevice(const Ipv4Bytes& address, const MacBytes& mac,
                                      std::string_view password, Ticket& ticket, int seconds,
                                      bool broadcast, const std::stop_token& stop) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;
    const Endpoint destination{broadcast ? settings_.broadcastAddress : address,
                               settings_.devicePort};
    return LoginExchange(address, mac, password, ticket, seconds, broadcast,
                         OutletsFor(destination), stop);
}

DevResult ProtocolClient::LoginExchange(const Ipv4Bytes& address, const MacBytes& mac,
                                        std::string_view password, Ticket& ticket, int seconds,
                                        bool broadcast, const Outlets& outlets,
                                        const std::stop_token& stop) {
    seconds = std::clamp(seconds, 0, kLongestWaitSeconds);
    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + static_cast<std::uint32_t>(seconds) * 1000u;
    const Endpoint destination{broadcast ? settings_.broadcastAddress : address,
                               settings_.devicePort};

    // Made with the first copy; every later copy repeats the same bytes.
    std::optional<Nonce> nonce;
    std::vector<std::uint8_t> request;
    DevResult result = DEV_NO_ANSWER;
    SendTally tally;

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (!nonce) {
            nonce = MakeNonce();
            request = EncodeLoginRequest({.broadcastFlag = broadcast,
                                          .mac = mac,
                                          .address = address,
                                          .nonce = *nonce,
                                          .proof = PasswordProof(password, *nonce, secret_)},
                                         secret_);
        }
        tally.Count(SendCopy(request, destination, outlets));
        return true;
    };
    const auto fromDevice = [&](std::span<const std::uint8_t> reply, const Nonce& echo) {
        return echo == *nonce && ReplyNamesDevice(reply, mac, address, broadcast);
    };
    steps.offer = [&](std::span<std::uint8_t> buffer, std::size_t length, const Endpoint&) {
        if (length > buffer.size())
            return false;  // cut short: longer than any answer
        const auto reply = buffer.first(length);
        if (const auto grant = DecodeLoginReply(reply, secret_)) {
            if (!fromDevice(reply, grant->nonce))
                return false;
            ticket = grant->ticket;
            result = DEV_OK;
            return true;
        }
        const auto refusal = DecodeCommandReply(reply, secret_);
        if (!refusal || refusal->type != RSP_DENIED || !fromDevice(reply, refusal->nonce))
            return false;
        result = DEV_DENIED;
        return true;
    };

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    return EndOfExchange(end, tally, result);
}

}  // namespace quorvel
