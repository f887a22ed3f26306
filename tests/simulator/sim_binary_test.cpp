#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "search_client.h"
#include "sim_process.h"
#include "support/test_secret.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::kLoopbackBroadcast;
using test::LoopbackClient;
using test::RunSim;
using test::SimProcess;
using test::TestSecret;

// A private folder holding the test's secret file and whatever else it writes.
class SimBinaryTest : public testing::Test {
protected:
    SimBinaryTest() {
        std::string pattern = std::filesystem::temp_directory_path() / "quorvel-sim-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            dir_ = pattern;
        secretFile_ = Write("protocol-secret", test::kTestSecretHex);
    }
    ~SimBinaryTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Write(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        std::ofstream(path) << content;
        ::chmod(path.c_str(), 0600);
        return path.string();
    }

    std::filesystem::path dir_;
    std::string secretFile_;
};

TEST_F(SimBinaryTest, HelpExplainsEveryOption) {
    const auto run = RunSim({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option :
         {"--config", "--devices", "--password", "--password-file", "--listen", "--port",
          "--broadcast", "--secret-file", "--reply-delay-ms", "--reboot-ms", "--list", "--quiet",
          "--verbose", "listening on ADDR:PORT with N devices", "Exit status"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(SimBinaryTest, ServesOnTheAnnouncedPortAndStopsCleanlyOnSigterm) {
    SimProcess sim({"--port", "0", "--devices", "3", "--secret-file", secretFile_});
    ASSERT_TRUE(sim.Started());
    const auto line = sim.ReadLine(15s);
    ASSERT_TRUE(line) << sim.Err();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        *line, match, std::regex(R"(quorvel-sim: listening on 0\.0\.0\.0:(\d+) with 3 devices)")))
        << *line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    ASSERT_NE(port, 0);

    LoopbackClient client;
    client.Search(kLoopbackBroadcast, port, true, TestSecret());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.Receive()) << "reply " << i;

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_NE(sim.Err().find("3 devices answer"), std::string::npos) << sim.Err();
    EXPECT_EQ(sim.Err().find(test::kTestSecretHex), std::string::npos);
}

TEST_F(SimBinaryTest, SigintStopsItToo) {
    SimProcess sim({"--port", "0", "--quiet", "--secret-file", secretFile_});
    ASSERT_TRUE(sim.ReadLine(15s));
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.Err(), "");
}

TEST_F(SimBinaryTest, BadArgumentsAndConfigurationsExit64) {
    const std::string badConfig =
        Write("bad.json", R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21"},
                                           {"mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.22",
                                            "ports": 40}]})");
    const std::string hugeNumber =
        Write("huge.json", R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21",
                                            "ports": 1e400}]})");
    const std::string euro =
        Write("euro.json", R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21",
                                            "name": "Kasse €"}]})");
    const std::string twoOfOneMac =
        Write("same-mac.json", R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21"},
                                               {"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.22"}]})");
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string longPassword = Write("long-password", std::string(33, 'p') + "\n");
    const struct {
        std::vector<std::string> args;
        std::string message;  // a piece of stderr
    } cases[] = {
        {{"--devices", "0"}, "--devices"},
        {{"--devices", "4097"}, "--devices"},
        {{"--port", "70000"}, "--port"},
        {{"--listen", "localhost"}, "--listen"},
        {{"--broadcast", "1.2.3.4.5"}, "--broadcast"},
        {{"--reboot-ms", "60001"}, "--reboot-ms"},
        {{"--no-such-option"}, "--no-such-option"},
        {{"--config", badConfig}, "devices[1].ports"},
        {{"--config", hugeNumber}, "number overflow"},
        {{"--config", euro}, "devices[0].name"},
        {{"--config", twoOfOneMac},
         "devices[0] (Quorvel-1, 127.0.0.21) and devices[1] (Quorvel-2, 127.0.0.22) both have the "
         "MAC 00-1A-2B-3C-4D-01"},
        {{"--config", (dir_ / "missing.json").string()}, "missing.json"},
        {{"--config", dir_.string()}, dir_.string() + ": is a directory"},
        {{"--config", fifo}, fifo + ": is a FIFO"},
        {{"--password", "a", "--password-file", secretFile_}, "--password"},
        {{"--devices", "1", "--password-file", dir_.string()}, dir_.string() + ": is a directory"},
        {{"--devices", "1", "--password-file", fifo}, fifo + ": is a FIFO"},
        {{"--devices", "1", "--password-file", longPassword}, "longer than the 32 characters"},
        {{"--devices", "1", "--password", std::string(33, 'p')}, "--password is longer"},
        {{"--quiet", "--verbose"}, "--quiet"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--secret-file", secretFile_, "--list"});
        const auto run = RunSim(args);
        EXPECT_EQ(run.status, 64) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << args[0] << ": " << run.err;
        EXPECT_EQ(run.err.find("ppppp"), std::string::npos) << "a password is never shown";
    }
}

TEST_F(SimBinaryTest, AMissingOrMalformedSecretExits78NamingThePath) {
    const std::string malformed = Write("malformed-secret", "0123 not hex at all");
    for (const std::string& path : {(dir_ / "no-secret").string(), malformed}) {
        const auto run = RunSim({"--port", "0", "--secret-file", path});
        EXPECT_EQ(run.status, 78) << path;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not hex at all"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(SimBinaryTest, ListShowsConfiguredThenGeneratedDevicesAndNeedsNoSecret) {
    const std::string config =
        Write("fleet.json", R"({"devices": [{"name": "Zürich-1", "mac": "00-1A-2B-3C-4D-01",
                                       "ip": "127.0.0.11", "faults": {"silent": true}}]})");
    const std::string passwordFile = Write("password", "hunter2\nsecond line\n");
    const auto run =
        RunSim({"--config", config, "--devices", "2", "--password-file", passwordFile,
                "--stale-nonce", "--secret-file", (dir_ / "absent").string(), "--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_NE(lines[1].find("Zürich-1 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("silent,stale_nonce"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" no "), std::string::npos) << lines[1];
    // Generated devices step around the configured device's address.
    EXPECT_NE(lines[2].find("127.0.0.12"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" yes "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("127.0.0.13"), std::string::npos) << lines[3];
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos);
}

TEST_F(SimBinaryTest, PasswordOnTheCommandLineIsWarnedAbout) {
    const auto run = RunSim({"--devices", "1", "--password", "pw", "--list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("visible to other users"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(" yes "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quorvel
