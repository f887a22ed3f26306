#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "simulator/sim_config.h"
#include "simulator/simulator.h"

namespace quorvel {

// A simulator serving on its own thread for the length of a test, on a port
// the system chooses (or the one given; config.port is ignored) at config.listen (0.0.0.0 by
// default, so the fleet's loopback addresses 127.0.0.11, ... and the loopback
// broadcast 127.255.255.255 all reach it).
//
//     SimConfig config;
//     config.secret = secret;
//     config.devices = GenerateDevices(3);
//     RunningSimulator sim(std::move(config));
//     ASSERT_TRUE(sim.Ok()) << sim.Error();
//     ... send to 127.255.255.255:sim.Port() ...
class RunningSimulator {
public:
    explicit RunningSimulator(SimConfig config) : RunningSimulator(std::move(config), 0) {}

    // On a given port, for a fleet that takes over from another one.
    RunningSimulator(SimConfig config, std::uint16_t port)
        : simulator_(OnPort(std::move(config), port)) {
        if (simulator_.Start(&error_)) {
            started_ = true;
            thread_ = std::thread([this] { simulator_.Run(); });
        }
    }
    ~RunningSimulator() { Stop(); }
    RunningSimulator(const RunningSimulator&) = delete;
    RunningSimulator& operator=(const RunningSimulator&) = delete;

    // False when the simulator could not start; Error() says why.
    bool Ok() const { return started_; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return simulator_.Port(); }
    Simulator& Get() { return simulator_; }

    // Stops serving and waits for the thread; the destructor does it too.
    void Stop() {
        simulator_.Stop();
        if (thread_.joinable())
            thread_.join();
    }

private:
    static SimConfig OnPort(SimConfig config, std::uint16_t port) {
        config.port = port;
        return config;
    }

    Simulator simulator_;
    std::string error_;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace quorvel
