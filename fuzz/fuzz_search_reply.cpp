// Feeds arbitrary datagrams to a running search, and arbitrary texts to the
// conversions the device list relies on. The first input byte picks whether
// the datagram is taken as it is, or first given the search's own nonce echo
// and a sound digest, so that record decoding is reached too.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/device_table.h"
#include "protocol/protocol_client.h"
#include "support/fake_client.h"
#include "support/test_secret.h"

namespace {

using namespace quorvel;

void FuzzSearch(bool makeAcceptable, std::vector<std::uint8_t> datagram) {
    test::FakeNetworkClient fake;
    ProtocolClient& client = fake.client;
    fake.socket->SetResponder([&](const test::SentDatagram& sent, test::FakeSocket& network) {
        auto reply = datagram;
        if (makeAcceptable && reply.size() >= kSearchReplyNonceOffset + kNonceSize + kDigestSize) {
            std::copy_n(sent.bytes.begin() + 4, kNonceSize,
                        reply.begin() + kSearchReplyNonceOffset);
            SealDatagram(reply, test::TestSecret());
        }
        network.Deliver(std::move(reply));
    });
    client.SearchAllDevices(1);
    DeviceInfo info;
    for (int i = 0; client.GetDeviceInfo(i, info); ++i)
        (void)TextToMac(MacToText(info.mac));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool makeAcceptable = (data[0] & 1) != 0;
    std::vector<std::uint8_t> datagram(data + 1, data + size);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)TextToMac(text);
    (void)ParseMacText(text);
    (void)ParseDeviceAddress(text);
    (void)ParseProtocolSecret(text);
    FuzzSearch(makeAcceptable, std::move(datagram));
    return 0;
}
