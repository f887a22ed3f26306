#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "base/file_descriptor.h"

namespace quorvel::test {

// A listener on 127.0.0.1 whose accept queue is full, so that it drops
// further connection attempts: a connect to it stays pending.
class UnansweredPort {
public:
    UnansweredPort() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&local), length) != 0 ||
            ::listen(listener_.Get(), 0) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            ::connect(filler_.Get(), reinterpret_cast<sockaddr*>(&local), length) != 0)
            ADD_FAILURE() << "cannot fill the accept queue of a loopback listener";
        port_ = ntohs(local.sin_port);
    }
    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    FileDescriptor filler_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
};

}  // namespace quorvel::test
