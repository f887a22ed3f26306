#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_descriptor.h"
#include "protocol/ipv4.h"

namespace quorvel {

// A non-blocking TCP listening socket at address:port. freeBind lets it take
// an address this host does not (yet) hold. Nothing on failure; error says why.
std::optional<FileDescriptor> OpenTcpListener(const Ipv4Bytes& address, std::uint16_t port,
                                              bool freeBind, std::string* error = nullptr);

// The local address a connection arrived at.
std::optional<Ipv4Bytes> LocalAddressOf(int fd);

// Closes with a reset rather than an orderly close.
void ResetConnection(FileDescriptor& fd);

}  // namespace quorvel
