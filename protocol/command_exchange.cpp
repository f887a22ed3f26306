#include <vector>

#include "protocol/command_messages.h"
#include "protocol/command_target.h"
#include "protocol/exchange_loop.h"
#include "protocol/protocol_client.h"

namespace quorvel {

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
    // The login leaves by the same interfaces as the command.
    const Outlets outlets = OutletsFor(destination);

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
            const DevResult login = LoginExchange(*currentAddress, mac, password, ticket,
                                                  kCommandSeconds, broadcast, outlets, stop);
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
            CommandRequest command;
            command.type = type;
            command.broadcastFlag = broadcast;
            command.mac = mac;
            command.address = *currentAddress;
            command.nonce = nonce;
            command.ticket = ticket;
            command.proof = PasswordProof(password, nonce, secret_);
            if (newAddress)
                command.newAddress = *newAddress;
            command.portMask = argument.portMask;
            request = EncodeCommandRequest(command, secret_);
        }
        tally.Count(SendCopy(request, destination, outlets));
        return true;
    };
    steps.offer = [&](std::span<std::uint8_t> buffer, std::size_t length, const Endpoint&) {
        if (length > buffer.size())
            return false;  // cut short: longer than any answer
        const auto raw = buffer.first(length);
        const auto reply = DecodeCommandReply(raw, secret_);
        if (!reply || reply->nonce != nonce)
            return false;
        // A unicast change of address may be confirmed from the new address.
        if (!ReplyNamesDevice(raw, mac, *currentAddress, broadcast, newAddress))
            return false;
        result = reply->type == RSP_DONE ? DEV_OK : DEV_DENIED;
        return true;
    };

    const ExchangeEnd end = RunExchange(clock_, *socket_, start, deadline, steps, stop);
    result = EndOfExchange(end, tally, result);
    if (result == DEV_OK && type == REQ_SET_IP && target.index)
        table_.SetIpAddress(*target.index, *newAddress);
    return result;
}

}  // namespace quorvel
