#include "frontend/operator_messages.h"

#include "firmware/firmware_upload.h"
#include "frontend/translation.h"
#include "protocol/device_table.h"
#include "protocol/protocol_client.h"

namespace quorvel {
namespace {

constexpr MessageKind kInfo = MessageKind::kInformation;
constexpr MessageKind kWarn = MessageKind::kWarning;

OperatorMessage SuccessMessage(Operation operation) {
    switch (operation) {
        case Operation::kChangeIp:
            return {Tr("OperatorMessages", "IP address changed OK!"), kInfo};
        case Operation::kReboot:
            return {Tr("OperatorMessages", "Device reboot OK!"), kInfo};
        case Operation::kKillPorts:
            // The windows show the killed ports' pictures instead.
            return {Tr("OperatorMessages", "Ports killed OK!"), kInfo};
        case Operation::kUpgrade:
            return {Tr("OperatorMessages", "Firmware upgrade successful!"), kInfo};
        case Operation::kSearch:
        case Operation::kConnect:
            break;
    }
    // A search shows its devices, or NoDeviceFoundMessage.
    return {"", kInfo};
}

// Whole sentences, not a noun put into one: a translation may need to
// change the words around it.
std::string StoppedMessage(Operation operation) {
    switch (operation) {
        case Operation::kSearch:
        case Operation::kConnect:
            return Tr("OperatorMessages", "Search stopped.");
        case Operation::kChangeIp:
        case Operation::kReboot:
        case Operation::kKillPorts:
            return Tr("OperatorMessages", "Command stopped.");
        case Operation::kUpgrade:
            return Tr("OperatorMessages", "Upgrade stopped.");
    }
    return Tr("OperatorMessages", "Operation stopped.");
}

std::string UnexpectedFailurePattern(Operation operation) {
    switch (operation) {
        case Operation::kSearch:
        case Operation::kConnect:
            return Tr("OperatorMessages", "The search failed unexpectedly: %1");
        case Operation::kChangeIp:
        case Operation::kReboot:
        case Operation::kKillPorts:
            return Tr("OperatorMessages", "The command failed unexpectedly: %1");
        case Operation::kUpgrade:
            return Tr("OperatorMessages", "The upgrade failed unexpectedly: %1");
    }
    return Tr("OperatorMessages", "The operation failed unexpectedly: %1");
}

// A stopped upload, by how far it got. The counts are of bytes handed to the
// connection, so a device holds at most that many of them.
std::string UploadStoppedMessage(const UploadReceipt& receipt) {
    switch (receipt.stage) {
        case UploadStage::kNotContacted:
            break;
        case UploadStage::kBeforeBody:
            return Tr("OperatorMessages", "Upgrade stopped before any of the image was sent.");
        case UploadStage::kMidBody:
            return Fill(Tr("OperatorMessages",
                           "Upgrade stopped after %1 of %2 bytes: the device may hold part of "
                           "the image."),
                        {std::to_string(receipt.bodyBytesSent), std::to_string(receipt.bodyBytes)});
        case UploadStage::kBodySent:
            return Fill(Tr("OperatorMessages",
                           "Upgrade stopped while waiting for the device, after all %1 bytes "
                           "were sent: the device may hold the new image."),
                        {std::to_string(receipt.bodyBytes)});
    }
    return StoppedMessage(Operation::kUpgrade);
}

}  // namespace

OperatorMessage ResultMessage(Operation operation, DevResult result) {
    switch (result) {
        case DEV_OK:
            return SuccessMessage(operation);
        case DEV_NO_ANSWER:
            return {Tr("OperatorMessages", "Device not found or no power!"), kWarn};
        case DEV_DENIED:
            return {Tr("OperatorMessages", "Invalid password!"), kWarn};
        case DEV_NO_FILE:
            return {Tr("OperatorMessages", "File does not exist!"), kWarn};
        case DEV_BAD_FILE:
            return {Tr("OperatorMessages", "Unknown file format!"), kWarn};
        case DEV_CONNECT_ERROR:
            return {Tr("OperatorMessages", "Connect device error!"), kWarn};
        case DEV_TRANSFER_ERROR:
            // The words operators have always seen, misspelling included.
            return {Tr("OperatorMessages", "File tramsmit error or password error!"), kWarn};
        case DEV_SOCKET_ERROR:
            return {Tr("OperatorMessages", "Cannot open the UDP socket"), kWarn};
        case DEV_STOPPED:
            return {StoppedMessage(operation), kWarn};
    }
    return {Fill(UnexpectedFailurePattern(operation), {DevResultName(result)}), kWarn};
}

OperatorMessage UpgradeResultMessage(DevResult result, const UploadReceipt& receipt) {
    OperatorMessage message = ResultMessage(Operation::kUpgrade, result);
    if (result == DEV_OK && !receipt.confirmed)
        message.text =
            Fill(Tr("OperatorMessages", "%1 (the device did not confirm it within %2 s)"),
                 {message.text, std::to_string(kUploadCompletionMs / 1000)});
    if (result == DEV_STOPPED)
        message.text = UploadStoppedMessage(receipt);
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
    return WithSendFailure(Tr("OperatorMessages", "Quorvel device not found or no power!"),
                           client.LastSendError());
}

std::string SelectDeviceMessage() {
    return Tr("OperatorMessages", "Select a Quorvel device to upgrade!");
}

std::string SelectPortMessage() {
    return Tr("OperatorMessages", "Please select at least one port!");
}

std::string InvalidAddressMessage(std::string_view text) {
    return Fill(Tr("OperatorMessages", "Invalidate IP address [%1]"), {text});
}

std::string UnusableAddressMessage(std::string_view text) {
    return Fill(Tr("OperatorMessages",
                   "No device can use the address [%1]: it is a 0.x, loopback, multicast or "
                   "reserved address"),
                {text});
}

std::string InvalidMacMessage(std::string_view text) {
    return Fill(Tr("OperatorMessages", "Invalid MAC address [%1]"), {text});
}

std::string SocketErrorMessage(std::string_view reason) {
    return Fill(Tr("OperatorMessages", "Cannot open the UDP socket: %1"), {reason});
}

std::string SharedAddressMessage(const Ipv4Bytes& address, std::span<const MacBytes> macs) {
    std::string list;
    for (std::size_t i = 0; i < macs.size(); ++i)
        list += (i == 0 ? "" : ", ") + MacToText(macs[i]);
    return Fill(Tr("OperatorMessages", "%1 is answered by %2 devices: %3"),
                {FormatIpv4(address), std::to_string(macs.size()), list});
}

std::string SharedAddressRefusal(std::string_view address, std::size_t deviceCount) {
    return Fill(Tr("OperatorMessages", "%1 is answered by %2 devices: not upgraded"),
                {address, std::to_string(deviceCount)});
}

std::string AmbiguousAddressRefusal(const Ipv4Bytes& address, std::span<const MacBytes> macs) {
    return Fill(Tr("OperatorMessages", "%1: nothing was sent; name the device by its MAC address"),
                {SharedAddressMessage(address, macs)});
}

std::string RecordAddressMessage(const MacBytes& mac, const Ipv4Bytes& heardFrom,
                                 const Ipv4Bytes& recordAddress) {
    return Fill(Tr("OperatorMessages",
                   "Warning: %1 answers from %2, but its record gives %3; it is reached at %2"),
                {MacToText(mac), FormatIpv4(heardFrom), FormatIpv4(recordAddress)});
}

std::string ListFullMessage(int kept, int more) {
    return Fill(Tr("OperatorMessages",
                   "More devices answered than the list holds: %1 kept, %2 more answered"),
                {std::to_string(kept), std::to_string(more)});
}

std::string NotFoundListFullMessage(int kept) {
    return Fill(
        Tr("OperatorMessages", "Not found: more devices answered than the list holds (%1 kept)"),
        {std::to_string(kept)});
}

std::string UnlistedMessage(int kept) {
    return Fill(
        Tr("OperatorMessages", "Not reached: more devices answered than the list holds (%1 kept)"),
        {std::to_string(kept)});
}

std::string SearchAgainMessage(int kept, int more) {
    return Fill(Tr("OperatorMessages",
                   "More devices answered than the list holds (%1 kept, %2 "
                   "more): searching again without the devices found"),
                {std::to_string(kept), std::to_string(more)});
}

std::string WithSendFailure(std::string_view message, const std::error_code& sendError) {
    if (!sendError)
        return std::string(message);
    return Fill(Tr("OperatorMessages", "%1 (sending failed: %2)"), {message, sendError.message()});
}

}  // namespace quorvel
