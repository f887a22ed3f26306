#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/ipv4.h"
#include "protocol/network_interfaces.h"
#include "protocol/protocol_client.h"

namespace quorvel {

// What an operator may set for the client: where the secret is, and where
// the devices listen and broadcasts go.
struct ClientOptions {
    std::filesystem::path secretFile;  // empty: DefaultProtocolSecretPath()
    std::uint16_t port = PROTOCOL_PORT;
    Ipv4Bytes broadcast = kLimitedBroadcast;
    // The interfaces broadcasts may leave by (--interface); empty: every one.
    std::vector<std::string> interfaces{};
};

enum class SetupFailure {
    kNone,
    kInterface,  // --interface names no interface broadcasts can leave by: a usage error
    kSecret,     // the secret file is missing, unreadable or malformed
    kNoDigests,  // the system's OpenSSL offers no MD5
};

struct ClientSetup {
    std::unique_ptr<ProtocolClient> client;  // empty when the set-up failed
    SetupFailure failure = SetupFailure::kNone;
    std::string error;    // why it failed, for the operator
    std::string warning;  // worth telling even though it worked
};

// Checks the interfaces named, loads the secret and builds the client the
// options describe. Nothing is sent yet.
ClientSetup SetUpProtocolClient(const ClientOptions& options);

// Why the interfaces the options name cannot carry broadcasts on a host with
// these interfaces, naming the first wrong one and the usable ones; empty
// when they can (or none is named).
std::string CheckInterfaceChoice(const ClientOptions& options,
                                 std::span<const NetworkInterface> host);

// An address broadcasts may go to: four decimal numbers, but not 0.0.0.0,
// which would send every search to this host rather than the LAN.
std::optional<Ipv4Bytes> ParseBroadcastAddress(std::string_view text);

}  // namespace quorvel
