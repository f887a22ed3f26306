#include <algorithm>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/command_layout.h"
#include "protocol/command_target.h"
#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"

namespace quorvel {
namespace {

// The command request short of its ticket and digest: header, MAC, current
// address, nonce, proof and argument over zero bytes.
std::vector<std::uint8_t> BuildCommandRequest(MessageType type, const MacBytes& mac,
                                              const Ipv4Bytes& currentAddress,
                                              std::string_view password, const Nonce& nonce,
                                              const std::optional<Ipv4Bytes>& newAddress,
                                              std::uint32_t portMask, bool broadcast,
                                              const ProtocolSecret& secret) {
    const std::size_t size = CommandRequestSize(type);
    std::vector<std::uint8_t> request(size, 0);
    request[0] = broadcast ? kBroadcastFlag : 0;
    request[1] = type;
    request[2] = 0;
    request[3] = PayloadLengthByte(size);
    std::copy(mac.begin(), mac.end(), request.begin() + kMessageMacOffset);
    std::copy(currentAddress.begin(), currentAddress.end(),
              request.begin() + kMessageAddressOffset);
    std::copy(nonce.begin(), nonce.end(), request.begin() + kMessageNonceOffset);
    const Md5Digest proof = PasswordProof(password, nonce, secret);
    std::copy(proof.begin(), proof.end(), request.begin() + kCommandProofOffset);
    if (type == REQ_SET_IP && newAddress)
        std::copy(newAddress->begin(), newAddress->end(), request.begin() + kCommandArgumentOffset);
    if (type == REQ_KILL_PORTS)
        WriteBigEndian32(portMask, request.data() + kCommandArgumentOffset);
    return request;
}

}  // namespace

DevResult ProtocolClient::ChangeDeviceIp(const MacBytes& mac, std::string_view currentIp,
                                         std::string_view newIp, std::string_view password,
                                         const std::stop_token& stop) {
    return CommandExchange(REQ_SET_IP, mac, currentIp, password, {.newIp = newIp}, stop);
}

DevResult ProtocolClient::RebootDevice(const MacBytes& mac, std::string_view currentIp,
                                       std::string_view password, const std::stop_token& stop) {
    return CommandExchange(REQ_REBOOT, mac, currentIp, password, {}, stop);
}

DevResult ProtocolClient::KillDevicePorts(const MacBytes& mac, std::string_view currentIp,
                                          std::string_view password, std::uint32_t portMask,
                                          const std::stop_token& stop) {
    CommandArgument argument;
    argument.portMask = portMask;
    return CommandExchange(REQ_KILL_PORTS, mac, currentIp, password, argument, stop);
}

DevResult ProtocolClient::CommandExchange(MessageType type, const MacBytes& mac,
                                          std::string_view currentIp, std::string_view password,
                                          const CommandArgument& argument,
                                          const std::stop_token& stop) {
    if (const DevResult ready = StartOperation(stop); ready != DEV_OK)
        return ready;

    // Text that is no address would otherwise become 255.255.255.255 and
    // send a unicast request to the broadcast address: nothing goes out.
    const auto currentAddress = ParseDottedAddress(currentIp);
    std::optional<Ipv4Bytes> newAddress;
    if (type == REQ_SET_IP)
        newAddress = ParseDeviceAddress(argument.newIp);
    if (!currentAddress || CommandRequestSize(type) == 0 || (type == REQ_SET_IP && !newAddress))
        return DEV_NO_ANSWER;

    const CommandTarget target = FindCommandTarget(table_, mac, *currentAddress);
    const bool broadcast = target.broadcast;
    const Endpoint destination{broadcast ? settings_.broadcastAddress : *currentAddress,
                               settings_.devicePort};

    // The time the login takes counts against the command's own deadline.
    const std::uint32_t start = clock_.NowMs();
    const std::uint32_t deadline = start + static_cast<std::uint32_t>(kCommandSeconds) * 1000u;

    // Made with the first copy, after the login; every later copy repeats it.
    std::vector<std::uint8_t> request;
    Nonce nonce{};
    DevResult result = DEV_NO_ANSWER;
    SendTally tally;

    ExchangeSteps steps;
    steps.sendCopy = [&] {
        if (request.empty()) {
            Ticket ticket{};
            // The login keeps its own account of failed sends.
            const DevResult login = LoginDevice(*currentAddress, mac, password, ticket,
                                                kCommandSeconds, broadcast, stop);
            if (login != DEV_OK) {
                result = login;
                return false;
            }
            // A stop that came while the grant was on its way: nothing is commanded.
            if (stop.stop_requested()) {
                result = DEV_STOPPED;
                return false;
            }
            // A nonce of its own: a copy of the login's reply can never answer it.
            nonce = MakeNonce();
            request = BuildCommandRequest(type, mac, *currentAddress, password, nonce, newAddress,
                                          argument.portMask, broadcast, secret_);
            std::copy(ticket.begin(), ticket.end(), request.begin() + kCommandTicketOffset);
            SealDatagram(request, secret_);
        }
        tally.Count(socket_->SendTo(request, destination));
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> buffer, std::size_t length) {
        if (length != kCommandReplySize)
            return false;
        const auto reply = buffer.first(length);
        // A unicast change of address may be confirmed from the new address.
        if (!ReplyNamesDevice(reply, mac, *currentAddress, broadcast, newAddress))
            return false;
        if (!std::equal(nonce.begin(), nonce.end(), reply.begin() + kMessageNonceOffset))
            return false;
        if (!DigestMatches(reply, secret_))
            return false;
        result = reply[1] == RSP_DONE ? DEV_OK : DEV_DENIED;
        return true;
    };

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    result = EndOfExchange(end, tally, result);
    if (result == DEV_OK && type == REQ_SET_IP && target.index)
        table_.SetIpAddress(*target.index, *newAddress);
    return result;
}

}  // namespace quorvel
