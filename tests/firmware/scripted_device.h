#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"

namespace quorvel::test {

// How a scripted device ends the exchange once the client pauses.
enum class DeviceEnd {
    kSignal,       // sends a few bytes and closes its side, then waits for the client to leave
    kClose,        // closes in order
    kReset,        // resets the connection
    kSilent,       // says nothing and keeps the connection until the client leaves
    kStopReading,  // stops reading after readLimit bytes and keeps the connection
};

// How the client's end of the connection went, as the device saw it.
enum class ClientLeft {
    kUnseen,  // no connection, or still open when the script ended
    kClosed,  // in order: end of file
    kReset,   // by a reset: ECONNRESET
};

struct DeviceScript {
    std::vector<std::uint8_t> challenge;  // sent at once, whatever its length
    bool closeAfterChallenge = false;
    // Reset as soon as the 16 answer bytes are in (a refused password).
    bool resetAfterAnswer = false;
    DeviceEnd end = DeviceEnd::kSignal;
    std::size_t readLimit = std::numeric_limits<std::size_t>::max();
    // The client has paused once nothing came for this long.
    std::chrono::milliseconds idle{1000};
    // The connection's receive queue in bytes, when set: a small one keeps
    // what the device has not read from being acknowledged for it.
    int receiveBuffer = 0;
    // Where it listens: 127.0.0.<loopbackHost>, at port (0: one the system
    // chooses), so that several devices can share a port as a fleet's do.
    std::uint8_t loopbackHost = 1;
    std::uint16_t port = 0;
};

// One device played by the test on the loopback network, by default at
// 127.0.0.1 and a port the system chooses: it serves one connection by its
// script and records every byte it got.
class ScriptedDevice {
public:
    explicit ScriptedDevice(DeviceScript script);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    std::uint16_t Port() const { return port_; }
    // Waits for the script to end, then: the bytes the client sent.
    std::vector<std::uint8_t> Received();
    bool Connected() const { return connected_.load(); }
    // While the script runs: how many bytes it has read so far.
    std::size_t ReceivedSoFar() const { return receivedSoFar_.load(); }
    // Waits for the script to end, then: how the client left.
    ClientLeft HowClientLeft();

private:
    void Serve();

    DeviceScript script_;
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> connected_{false};
    std::atomic<std::size_t> receivedSoFar_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::uint8_t> received_;
    ClientLeft clientLeft_ = ClientLeft::kUnseen;
    std::thread thread_;
};

// A port on 127.0.0.1 held bound but not listening, so a connection to it
// is refused for as long as the object lives.
class ClosedPort {
public:
    ClosedPort();
    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor fd_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvel::test
