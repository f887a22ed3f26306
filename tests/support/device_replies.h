/*
 * Builds what a simulated device answers in search tests: MakeRecord fills a DeviceRecord with the
 * given name, address and ports plus a fixed position and firmware, SearchReply encodes that
 * record with a request's nonce, and NonceOfRequest takes the nonce from the request bytes.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/device_record.h"
#include "protocol/search_messages.h"

namespace quorvel::test {

inline DeviceRecord MakeRecord(const std::string& name, std::uint8_t macTail, Ipv4Bytes ip,
                               std::int32_t ports = 16, std::uint32_t passwordSet = 0) {
    DeviceRecord record;
    // Copies at most size - 1 bytes and never writes the last byte itself, so a longer name is cut
    // short.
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
    quorvel::SearchReply reply;
    EncodeDeviceRecord(record, reply.record);
    reply.nonce = nonce;
    // The keys depend on their position and the MAC tail, so two devices give different replies;
    // for example, with tail 0x77 each key is (kSearchReplyKeysOffset + i) * 7 + 0x77, kept to its
    // low byte.
    for (std::size_t i = 0; i < reply.keys.size(); ++i)
        reply.keys[i] =
            static_cast<std::uint8_t>((kSearchReplyKeysOffset + i) * 7 + record.MacAddress[5]);
    return EncodeSearchReply(reply, secret);
}

// Reads nonce.size() bytes starting at offset, which is 4 unless given, so request must be at
// least that long.
inline Nonce NonceOfRequest(const std::vector<std::uint8_t>& request, std::size_t offset = 4) {
    Nonce nonce{};
    std::copy_n(request.begin() + static_cast<std::ptrdiff_t>(offset), nonce.size(), nonce.begin());
    return nonce;
}

}  // namespace quorvel::test
