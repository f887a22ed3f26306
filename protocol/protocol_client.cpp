#include "protocol/protocol_client.h"

#include <algorithm>

#include "protocol/udp_socket.h"

namespace quorvel {

ProtocolClient::ProtocolClient(ProtocolSecret secret, ClientSettings settings)
    : ProtocolClient(std::move(secret), std::move(settings), SteadyClock::Instance(), {}) {}

ProtocolClient::ProtocolClient(ProtocolSecret secret, ClientSettings settings, Clock& clock,
                               DatagramSocketFactory socketFactory,
                               NetworkInterfaceLister interfaceLister)
    : secret_(std::move(secret)),
      settings_(std::move(settings)),
      clock_(clock),
      socketFactory_(std::move(socketFactory)),
      interfaceLister_(std::move(interfaceLister)),
      table_(settings_.listCapacity) {}

ProtocolClient::~ProtocolClient() = default;

std::unique_ptr<ProtocolClient> ProtocolClient::MakeSibling() const {
    return std::make_unique<ProtocolClient>(secret_, settings_, clock_, socketFactory_,
                                            interfaceLister_);
}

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

ProtocolClient::Outlets ProtocolClient::OutletsFor(const Endpoint& destination) {
    // One limited broadcast leaves by one interface only: devices behind the
    // others would never hear it. Anything else goes where it is routed.
    if (destination.address != kLimitedBroadcast)
        return {};
    const auto all = interfaceLister_ ? interfaceLister_() : ListNetworkInterfaces();
    Outlets outlets{.byRoute = false, .interfaces = BroadcastInterfaces(all, settings_.interfaces)};
    // A host on loopback alone sends as it always did; interfaces named but
    // gone or down since leave nowhere to send by.
    if (outlets.interfaces.empty() && settings_.interfaces.empty())
        outlets.byRoute = true;
    socket_->SizeReceiveQueueFor(outlets.interfaces.size());
    return outlets;
}

std::error_code ProtocolClient::SendCopy(std::span<const std::uint8_t> request,
                                         const Endpoint& destination, const Outlets& outlets) {
    if (outlets.byRoute)
        return socket_->SendTo(request, destination);
    if (outlets.interfaces.empty())
        return std::make_error_code(std::errc::no_such_device);
    bool left = false;
    std::error_code failure;
    for (const NetworkInterface& via : outlets.interfaces) {
        const std::error_code error =
            socket_->SendVia(request, destination, via.index, via.address.value_or(Ipv4Bytes{}));
        if (error)
            failure = error;
        else
            left = true;
    }
    return left ? std::error_code() : failure;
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

DevResult ProtocolClient::SearchOtherDevices(int seconds, const std::set<MacBytes>& leaveOut,
                                             const IdleCallback& idle,
                                             const std::stop_token& stop) {
    // The table ignores them for this search only.
    struct Restore {
        DeviceTable& table;
        ~Restore() { table.LeaveOut(nullptr); }
    } restore{table_};
    table_.LeaveOut(&leaveOut);
    return SearchExchange({}, seconds, idle, true, stop);
}

DevResult ProtocolClient::SearchUntilAnswered(std::chrono::milliseconds window,
                                              std::chrono::milliseconds resendPeriod,
                                              const std::set<MacBytes>& wanted,
                                              const std::stop_token& stop) {
    const auto longest = std::int64_t{kLongestWaitSeconds} * 1000;
    const auto windowMs = std::clamp<std::chrono::milliseconds::rep>(window.count(), 0, longest);
    const auto periodMs =
        std::clamp<std::chrono::milliseconds::rep>(resendPeriod.count(), 1, longest);
    return SearchExchangeOf({}, static_cast<std::uint32_t>(windowMs), {}, true, stop,
                            HeldDevices::kRelease, &wanted, static_cast<std::uint32_t>(periodMs));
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
