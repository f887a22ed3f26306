#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "firmware/firmware_upload.h"
#include "protocol/device_record.h"
#include "protocol/ipv4.h"
#include "protocol/result_code.h"

namespace quorvel {

class ProtocolClient;

// What the operator asked for; the same result code reads differently for each.
enum class Operation { kSearch, kConnect, kChangeIp, kReboot, kKillPorts, kUpgrade };

enum class MessageKind { kInformation, kWarning };

struct OperatorMessage {
    std::string text;  // empty: the result needs no message
    MessageKind kind = MessageKind::kWarning;
};

// The words both front ends show for the result of an operation.
OperatorMessage ResultMessage(Operation operation, DevResult result);
// The same, with what the client that ran it knows: why nothing could be
// sent, for a result of no answer, and why its socket could not be opened.
OperatorMessage ResultMessage(Operation operation, DevResult result, const ProtocolClient& client);
// The words for an upgrade's result. A success the device did not confirm
// (it took every byte, then stayed silent) says so, since it cannot be known
// to hold the image. A stop says how far the upload had got: "Upgrade
// stopped." when the device was never contacted, else whether none, part
// ("after 40960 of 131072 bytes: the device may hold part of the image") or
// all of the body had been sent.
OperatorMessage UpgradeResultMessage(DevResult result, const UploadReceipt& receipt);
// A broadcast search that found nobody, with why nothing could be sent when
// that was so.
std::string NoDeviceFoundMessage(const ProtocolClient& client);

// A device command asked for with no device selected.
std::string SelectDeviceMessage();
// The kill command asked for with no port marked.
std::string SelectPortMessage();

// An address text the IP address prompt refuses.
std::string InvalidAddressMessage(std::string_view text);
// A new address no device on a LAN can hold (0.x, loopback, multicast, reserved).
std::string UnusableAddressMessage(std::string_view text);
// A MAC address text that is malformed.
std::string InvalidMacMessage(std::string_view text);

// The message a socket that cannot be opened gives, with the system's reason.
std::string SocketErrorMessage(std::string_view reason);

// message, followed by why the requests could not be sent when sendError is
// set: "Device not found or no power! (sending failed: Network is unreachable)".
std::string WithSendFailure(std::string_view message, const std::error_code& sendError);

// Devices that answer at one address: "10.0.0.7 is answered by 2 devices:
// 02-51-0D-00-00-0C, 02-51-0D-00-00-0D".
std::string SharedAddressMessage(const Ipv4Bytes& address, std::span<const MacBytes> macs);
// An upgrade refused for it: "10.0.0.7 is answered by 2 devices: not upgraded".
std::string SharedAddressRefusal(std::string_view address, std::size_t deviceCount);
// A command named by an address that several devices answer at: it could
// reach any of them, so it goes to none.
std::string AmbiguousAddressRefusal(const Ipv4Bytes& address, std::span<const MacBytes> macs);
// A device that answers from one address while its record names another.
std::string RecordAddressMessage(const MacBytes& mac, const Ipv4Bytes& heardFrom,
                                 const Ipv4Bytes& recordAddress);

// A search that had more answers than the device list holds, with how many
// distinct devices answered beyond it:
// "More devices answered than the list holds: 1024 kept, 76 more answered".
std::string ListFullMessage(int kept, int more);
// A device named but not found by such a search: it may be one of those cut.
std::string NotFoundListFullMessage(int kept);
// A device heard by such a search that no list held, so a job did not reach it.
std::string UnlistedMessage(int kept);
// A search in rounds going on past a full list.
std::string SearchAgainMessage(int kept, int more);

}  // namespace quorvel
