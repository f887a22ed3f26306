#include "frontend/operator_messages.h"

#include "firmware/firmware_upload.h"
#include "protocol/device_table.h"
#include "protocol/protocol_client.h"

namespace quorvel {
namespace {

constexpr MessageKind kInfo = MessageKind::kInformation;
constexpr MessageKind kWarn = MessageKind::kWarning;

OperatorMessage SuccessMessage(Operation operation) {
    switch (operation) {
        case Operation::kChangeIp:
            return {"IP address changed OK!", kInfo};
        case Operation::kReboot:
            return {"Device reboot OK!", kInfo};
        case Operation::kKillPorts:
            // The windows show the killed ports' pictures instead.
            return {"Ports killed OK!", kInfo};
        case Operation::kUpgrade:
            return {"Firmware upgrade successful!", kInfo};
        case Operation::kSearch:
        case Operation::kConnect:
            break;
    }
    // A search shows its devices, or kNoDeviceFoundMessage.
    return {"", kInfo};
}

std::string_view OperationNoun(Operation operation) {
    switch (operation) {
        case Operation::kSearch:
        case Operation::kConnect:
            return "search";
        case Operation::kChangeIp:
        case Operation::kReboot:
        case Operation::kKillPorts:
            return "command";
        case Operation::kUpgrade:
            return "upgrade";
    }
    return "operation";
}

}  // namespace

OperatorMessage ResultMessage(Operation operation, DevResult result) {
    switch (result) {
        case DEV_OK:
            return SuccessMessage(operation);
        case DEV_NO_ANSWER:
            return {"Device not found or no power!", kWarn};
        case DEV_DENIED:
            return {"Invalid password!", kWarn};
        case DEV_NO_FILE:
            return {"File does not exist!", kWarn};
        case DEV_BAD_FILE:
            return {"Unknown file format!", kWarn};
        case DEV_CONNECT_ERROR:
            return {"Connect device error!", kWarn};
        case DEV_TRANSFER_ERROR:
            // The words operators have always seen, misspelling included.
            return {"File tramsmit error or password error!", kWarn};
        case DEV_SOCKET_ERROR:
            return {"Cannot open the UDP socket", kWarn};
        case DEV_STOPPED: {
            std::string text(OperationNoun(operation));
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
            return {text + " stopped.", kWarn};
        }
    }
    return {"The " + std::string(OperationNoun(operation)) +
                " failed unexpectedly: " + DevResultName(result),
            kWarn};
}

OperatorMessage UpgradeResultMessage(DevResult result, bool confirmed) {
    OperatorMessage message = ResultMessage(Operation::kUpgrade, result);
    if (result == DEV_OK && !confirmed)
        message.text += " (the device did not confirm it within " +
                        std::to_string(kUploadCompletionMs / 1000) + " s)";
    return message;
}

OperatorMessage ResultMessage(Operation operation, DevResult result, const ProtocolClient& client) {
    OperatorMessage message = ResultMessage(operation, result);
    if (result == DEV_NO_ANSWER)
        message.text = WithSendFailure(message.text, client.LastSendError());
    if (result == DEV_SOCKET_ERROR)
        message.text = SocketErrorMessage(client.LastSocketError());
    return message;
}

std::string NoDeviceFoundMessage(const ProtocolClient& client) {
    return WithSendFailure(kNoDeviceFoundMessage, client.LastSendError());
}

std::string InvalidAddressMessage(std::string_view text) {
    return "Invalidate IP address [" + std::string(text) + "]";
}

std::string UnusableAddressMessage(std::string_view text) {
    return "No device can use the address [" + std::string(text) +
           "]: it is a 0.x, loopback, multicast or reserved address";
}

std::string InvalidMacMessage(std::string_view text) {
    return "Invalid MAC address [" + std::string(text) + "]";
}

std::string SocketErrorMessage(std::string_view reason) {
    return ResultMessage(Operation::kSearch, DEV_SOCKET_ERROR).text + ": " + std::string(reason);
}

namespace {

std::string AnsweredBy(std::string_view address, std::size_t deviceCount) {
    return std::string(address) + " is answered by " + std::to_string(deviceCount) + " devices";
}

}  // namespace

std::string SharedAddressMessage(const Ipv4Bytes& address, std::span<const MacBytes> macs) {
    std::string text = AnsweredBy(FormatIpv4(address), macs.size()) + ":";
    for (std::size_t i = 0; i < macs.size(); ++i)
        text += (i == 0 ? " " : ", ") + MacToText(macs[i]);
    return text;
}

std::string SharedAddressRefusal(std::string_view address, std::size_t deviceCount) {
    return AnsweredBy(address, deviceCount) + ": not upgraded";
}

std::string ListFullMessage(int kept) {
    return "More devices answered than the list holds: " + std::to_string(kept) + " kept";
}

std::string NotFoundListFullMessage(int kept) {
    return "Not found: more devices answered than the list holds (" + std::to_string(kept) +
           " kept)";
}

std::string WithSendFailure(std::string_view message, const std::error_code& sendError) {
    std::string text(message);
    if (sendError)
        text += " (sending failed: " + sendError.message() + ")";
    return text;
}

}  // namespace quorvel
