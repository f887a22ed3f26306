#include "frontend/operator_messages.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct MessageCase {
    Operation operation;
    DevResult result;
    const char* text;
    MessageKind kind;
};

constexpr MessageKind kInfo = MessageKind::kInformation;
constexpr MessageKind kWarn = MessageKind::kWarning;

TEST(ResultMessage, SaysWhatEachFrontEndSays) {
    const MessageCase cases[] = {
        {Operation::kConnect, DEV_NO_ANSWER, "Device not found or no power!", kWarn},
        {Operation::kChangeIp, DEV_OK, "IP address changed OK!", kInfo},
        {Operation::kChangeIp, DEV_DENIED, "Invalid password!", kWarn},
        {Operation::kChangeIp, DEV_NO_ANSWER, "Device not found or no power!", kWarn},
        {Operation::kReboot, DEV_OK, "Device reboot OK!", kInfo},
        {Operation::kKillPorts, DEV_OK, "Ports killed OK!", kInfo},
        {Operation::kKillPorts, DEV_DENIED, "Invalid password!", kWarn},
        {Operation::kUpgrade, DEV_OK, "Firmware upgrade successful!", kInfo},
        {Operation::kUpgrade, DEV_NO_FILE, "File does not exist!", kWarn},
        {Operation::kUpgrade, DEV_BAD_FILE, "Unknown file format!", kWarn},
        {Operation::kUpgrade, DEV_CONNECT_ERROR, "Connect device error!", kWarn},
        {Operation::kUpgrade, DEV_TRANSFER_ERROR, "File tramsmit error or password error!", kWarn},
        {Operation::kSearch, DEV_STOPPED, "Search stopped.", kWarn},
        {Operation::kReboot, DEV_STOPPED, "Command stopped.", kWarn},
        {Operation::kUpgrade, DEV_STOPPED, "Upgrade stopped.", kWarn},
        // A search shows its list instead.
        {Operation::kSearch, DEV_OK, "", kInfo},
        {Operation::kConnect, DEV_OK, "", kInfo},
    };
    for (const MessageCase& c : cases) {
        const OperatorMessage message = ResultMessage(c.operation, c.result);
        EXPECT_EQ(message.text, c.text) << DevResultName(c.result);
        EXPECT_EQ(message.kind, c.kind) << c.text;
    }
}

UploadReceipt Receipt(UploadStage stage, std::int64_t sent, bool confirmed = false) {
    return UploadReceipt{
        .confirmed = confirmed, .stage = stage, .bodyBytesSent = sent, .bodyBytes = 131072};
}

TEST(UpgradeResultMessage, SaysWhenTheDeviceDidNotConfirmItsImage) {
    const struct {
        DevResult result;
        bool confirmed;
        const char* text;
    } cases[] = {
        {DEV_OK, true, "Firmware upgrade successful!"},
        {DEV_OK, false, "Firmware upgrade successful! (the device did not confirm it within 20 s)"},
        {DEV_TRANSFER_ERROR, false, "File tramsmit error or password error!"},
        {DEV_CONNECT_ERROR, true, "Connect device error!"},
    };
    for (const auto& c : cases) {
        const OperatorMessage message =
            UpgradeResultMessage(c.result, Receipt(UploadStage::kBodySent, 131072, c.confirmed));
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.kind, c.result == DEV_OK ? kInfo : kWarn) << c.text;
    }
}

TEST(UpgradeResultMessage, AStopSaysHowFarTheUploadGot) {
    const struct {
        UploadReceipt receipt;
        const char* text;
    } cases[] = {
        {Receipt(UploadStage::kNotContacted, 0), "Upgrade stopped."},
        {Receipt(UploadStage::kBeforeBody, 0), "Upgrade stopped before any of the image was sent."},
        {Receipt(UploadStage::kMidBody, 40960),
         "Upgrade stopped after 40960 of 131072 bytes: the device may hold part of the image."},
        {Receipt(UploadStage::kBodySent, 131072),
         "Upgrade stopped while waiting for the device, after all 131072 bytes were sent: the "
         "device may hold the new image."},
    };
    for (const auto& c : cases) {
        const OperatorMessage message = UpgradeResultMessage(DEV_STOPPED, c.receipt);
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.kind, kWarn) << c.text;
    }
}

TEST(ResultMessage, NamesACodeItHasNoWordsFor) {
    EXPECT_EQ(ResultMessage(Operation::kUpgrade, static_cast<DevResult>(42)).text,
              "The upgrade failed unexpectedly: DEV_UNKNOWN");
}

TEST(OperatorMessages, AddressesAndSendFailures) {
    EXPECT_EQ(InvalidAddressMessage("1.2.3.256"), "Invalidate IP address [1.2.3.256]");
    EXPECT_EQ(InvalidMacMessage("00-1A"), "Invalid MAC address [00-1A]");
    EXPECT_EQ(SocketErrorMessage("cannot bind the UDP socket: Permission denied"),
              "Cannot open the UDP socket: cannot bind the UDP socket: Permission denied");
    EXPECT_EQ(WithSendFailure("Device not found or no power!", {}),
              "Device not found or no power!");
    EXPECT_EQ(WithSendFailure("Device not found or no power!",
                              std::make_error_code(std::errc::network_unreachable)),
              "Device not found or no power! (sending failed: Network is unreachable)");
}

TEST(OperatorMessages, AmbiguousOrIncompleteLists) {
    const std::vector<MacBytes> macs{{0x02, 0x51, 0x0D, 0x00, 0x00, 0x0C},
                                     {0x02, 0x51, 0x0D, 0x00, 0x00, 0x0D}};
    EXPECT_EQ(SharedAddressMessage({10, 0, 0, 7}, macs),
              "10.0.0.7 is answered by 2 devices: 02-51-0D-00-00-0C, 02-51-0D-00-00-0D");
    EXPECT_EQ(SharedAddressRefusal("10.0.0.7", 3),
              "10.0.0.7 is answered by 3 devices: not upgraded");
    EXPECT_EQ(ListFullMessage(1024, 76),
              "More devices answered than the list holds: 1024 kept, 76 more answered");
    EXPECT_EQ(NotFoundListFullMessage(1024),
              "Not found: more devices answered than the list holds (1024 kept)");
    EXPECT_EQ(UnlistedMessage(1024),
              "Not reached: more devices answered than the list holds (1024 kept)");
    EXPECT_EQ(SearchAgainMessage(1024, 976),
              "More devices answered than the list holds (1024 kept, 976 more): searching again "
              "without the devices found");
}

}  // namespace
}  // namespace quorvel
