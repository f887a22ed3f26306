#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/device_record.h"

namespace quorvel::test {

inline DeviceRecord MakeRecord(const std::string& name, std::uint8_t macTail, Ipv4Bytes ip,
                               std::int32_t ports = 16, std::uint32_t passwordSet = 0) {
    DeviceRecord record;
    std::strncpy(record.ServerName.data(), name.c_str(), record.ServerName.size() - 1);
    std::strncpy(record.ServerPosition.data(), "Rack 1", record.ServerPosition.size() - 1);
    record.PortCount = ports;
    record.MacAddress = {0x02, 0x51, 0x00, 0x00, 0x00, macTail};
    record.IpAddress = ip;
    std::strncpy(record.FirmwareVersion.data(), "2.2.0", record.FirmwareVersion.size() - 1);
    record.PasswordSet = passwordSet;
    return record;
}

// The reply a device sends to a search request with the given nonce.
inline std::vector<std::uint8_t> SearchReply(const DeviceRecord& record, const Nonce& nonce,
                                             const ProtocolSecret& secret) {
    std::vector<std::uint8_t> reply(kSearchReplySize);
    reply[1] = RSP_SEARCH;
    reply[3] = static_cast<std::uint8_t>(kSearchReplySize - kHeaderSize - kDigestSize);
    EncodeDeviceRecord(record, std::span<std::uint8_t, kDeviceRecordSize>(reply.data() + 4, 68));
    std::copy(nonce.begin(), nonce.end(), reply.begin() + kSearchReplyNonceOffset);
    for (std::size_t i = kSearchReplyKeysOffset; i < kSearchReplySize - kDigestSize; ++i)
        reply[i] = static_cast<std::uint8_t>(i * 7 + record.MacAddress[5]);
    UncoverSearchReply(std::span<std::uint8_t, kSearchReplySize>(reply.data(), kSearchReplySize),
                       nonce, secret);
    SealDatagram(reply, secret);
    return reply;
}

inline Nonce NonceOfRequest(const std::vector<std::uint8_t>& request, std::size_t offset = 4) {
    Nonce nonce{};
    std::copy_n(request.begin() + static_cast<std::ptrdiff_t>(offset), nonce.size(), nonce.begin());
    return nonce;
}

}  // namespace quorvel::test
