// Feeds arbitrary datagrams to a login and to a command waiting for its
// answer. Bits of the first input byte pick the addressing (broadcast or
// unicast), the command, whether the login is granted first so that the
// datagram meets the command's checks, and whether the datagram is given the
// awaited nonce echo and a sound digest so that the later checks are reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/command_layout.h"
#include "protocol/protocol_client.h"
#include "support/command_replies.h"
#include "support/device_replies.h"
#include "support/fake_client.h"
#include "support/test_secret.h"

namespace {

using namespace quorvel;

constexpr Ipv4Bytes kDeviceAddress{10, 0, 0, 7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const bool broadcast = (mode & 1) != 0;
    const bool grantLogin = (mode & 2) != 0;
    const bool makeAcceptable = (mode & 4) != 0;
    const std::vector<std::uint8_t> datagram(data + 1, data + size);

    test::FakeNetworkClient fake;
    ProtocolClient& client = fake.client;
    const DeviceRecord record = test::MakeRecord("Fuzz", 7, kDeviceAddress);
    client.Table().UpsertDevice(record, broadcast);

    fake.socket->SetResponder([&](const test::SentDatagram& sent, test::FakeSocket& network) {
        const Nonce nonce = test::NonceOfRequest(sent.bytes, kMessageNonceOffset);
        if (sent.bytes[1] == REQ_LOGIN && grantLogin) {
            network.Deliver(test::LoginGrant(record.MacAddress, kDeviceAddress, nonce, Ticket{},
                                             test::TestSecret()));
            return;
        }
        auto reply = datagram;
        if (makeAcceptable && reply.size() >= kMessageNonceOffset + kNonceSize + kDigestSize) {
            std::copy(nonce.begin(), nonce.end(), reply.begin() + kMessageNonceOffset);
            SealDatagram(reply, test::TestSecret());
        }
        network.Deliver(std::move(reply));
    });

    const std::string ip = FormatIpv4(kDeviceAddress);
    switch ((mode >> 3) % 3) {
        case 0:
            client.ChangeDeviceIp(record.MacAddress, ip, "10.0.0.8", "pw");
            break;
        case 1:
            client.RebootDevice(record.MacAddress, ip, "");
            break;
        default:
            client.KillDevicePorts(record.MacAddress, ip, "pw", 0x5);
            break;
    }
    return 0;
}
