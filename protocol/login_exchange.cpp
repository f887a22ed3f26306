#include <algorithm>

#include "protocol/command_layout.h"
#include "protocol/command_target.h"
#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"

namespace quorvel {
namespace {

std::array<std::uint8_t, kLoginRequestSize> BuildLoginRequest(const Ipv4Bytes& address,
                                                              const MacBytes& mac,
                                                              std::string_view password,
                                                              const Nonce& nonce, bool broadcast,
                                                              const ProtocolSecret& secret) {
    std::array<std::uint8_t, kLoginRequestSize> request{};
    request[0] = broadcast ? kBroadcastFlag : 0;
    request[1] = REQ_LOGIN;
    request[2] = 0;
    request[3] = PayloadLengthByte(kLoginRequestSize);
    std::copy(mac.begin(), mac.end(), request.begin() + kMessageMacOffset);
    std::copy(address.begin(), address.end(), request.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), request.begin() + kMessageNonceOffset);
    const Md5Digest proof = PasswordProof(password, nonce, secret);
    std::copy(proof.begin(), proof.end(), request.begin() + kLoginProofOffset);
    SealDatagram(request, secret);
    return request;
}

bool EchoesNonce(std::span<const std::uint8_t> reply, const Nonce& nonce) {
    return std::equal(nonce.begin(), nonce.end(), reply.begin() + kMessageNonceOffset);
}

}  // namespace

DevResult ProtocolClient::LoginDevice(const Ipv4Bytes& address, const MacBytes& mac,
                                      std::string_view password, Ticket& ticket, int seconds,
                                      bool broadcast, const std::stop_token& stop) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;

    seconds = std::clamp(seconds, 0, kLongestWaitSeconds);
    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + static_cast<std::uint32_t>(seconds) * 1000u;
    const Endpoint destination{broadcast ? settings_.broadcastAddress : address,
                               settings_.devicePort};

    // Made with the first copy; every later copy repeats the same bytes.
    std::optional<Nonce> nonce;
    std::array<std::uint8_t, kLoginRequestSize> request{};
    DevResult result = DEV_NO_ANSWER;
    SendTally tally;

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (!nonce) {
            nonce = MakeNonce();
            request = BuildLoginRequest(address, mac, password, *nonce, broadcast, secret_);
        }
        tally.Count(socket_->SendTo(request, destination));
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> buffer, std::size_t length) {
        const bool granted = length == kLoginReplySize && buffer[1] == RSP_LOGIN_OK;
        const bool denied = length == kCommandReplySize && buffer[1] == RSP_DENIED;
        if (!granted && !denied)
            return false;
        const auto reply = buffer.first(length);
        if (!ReplyNamesDevice(reply, mac, address, broadcast) || !EchoesNonce(reply, *nonce) ||
            !DigestMatches(reply, secret_))
            return false;
        if (granted) {
            std::copy_n(reply.begin() + kLoginTicketOffset, kTicketSize, ticket.begin());
            result = DEV_OK;
        } else {
            result = DEV_DENIED;
        }
        return true;
    };

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    return EndOfExchange(end, tally, result);
}

}  // namespace quorvel
