#include "protocol/protocol_client.h"

#include "protocol/udp_socket.h"

namespace quorvel {

ProtocolClient::ProtocolClient(ProtocolSecret secret, ClientSettings settings)
    : ProtocolClient(std::move(secret), settings, SteadyClock::Instance(), {}) {}

ProtocolClient::ProtocolClient(ProtocolSecret secret, ClientSettings settings, Clock& clock,
                               DatagramSocketFactory socketFactory)
    : secret_(std::move(secret)),
      settings_(settings),
      clock_(clock),
      socketFactory_(std::move(socketFactory)) {}

ProtocolClient::~ProtocolClient() = default;

bool ProtocolClient::OpenProtocolSocket() {
    if (socket_)
        return true;
    if (socketFactory_) {
        socket_ = socketFactory_();
        socketError_ = socket_ ? "" : "cannot open the protocol socket";
    } else {
        socket_ = UdpSocket::Open(&socketError_);
    }
    return socket_ != nullptr;
}

DevResult ProtocolClient::StartOperation(const std::stop_token& stop) {
    sendError_ = {};
    if (stop.stop_requested())
        return DEV_STOPPED;
    return OpenProtocolSocket() ? DEV_OK : DEV_SOCKET_ERROR;
}

DevResult ProtocolClient::EndOfExchange(ExchangeEnd end, const SendTally& tally, DevResult result) {
    if (end == ExchangeEnd::Stopped)
        return DEV_STOPPED;
    if (end == ExchangeEnd::DeadlinePassed)
        sendError_ = tally.FailureOfAll();
    return result;
}

DevResult ProtocolClient::SearchAllDevices(int seconds, const IdleCallback& idle,
                                           const std::stop_token& stop) {
    return SearchExchange({}, seconds, idle, true, stop);
}

DevResult ProtocolClient::ConnectDevice(std::string_view ipText, const std::stop_token& stop) {
    sendError_ = {};
    if (stop.stop_requested())
        return DEV_STOPPED;
    const auto address = ParseDeviceAddress(ipText);
    if (!address)
        return DEV_NO_ANSWER;
    return SearchExchange(*address, kConnectSeconds, {}, false, stop);
}

}  // namespace quorvel
