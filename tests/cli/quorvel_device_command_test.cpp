// The set-ip, reboot and kill-ports commands of the built quorvel binary
// against a simulated fleet on loopback.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/file_descriptor.h"
#include "child_process.h"
#include "frontend/address_refusal.h"
#include "protocol/ipv4.h"
#include "pty_child.h"
#include "quorvel_binary.h"
#include "simulator/running_simulator.h"
#include "support/loopback_broadcast.h"
#include "support/loopback_fleet.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* kPassword = "letmein";
// The copies of its request a look-up by address sends in its 5 s: at 0, 2 and 4 s.
constexpr std::uint64_t kLookUpCopies = 3;

DeviceConfig MakeDevice(std::uint8_t number, std::int32_t ports, std::string password) {
    DeviceConfig device = NumberedDevice(number, std::move(password));
    device.ports = ports;
    return device;
}

// Device 0 at 127.0.0.11 has 16 ports and no password; device 1 at
// 127.0.0.12 has 8 ports and a password.
class QuorvelDeviceCommands : public testing::Test {
protected:
    void SetUp() override {
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        passwordFile_ = scratch_.WriteFile("password", std::string(kPassword) + "\n");
        StartFleet(DeviceFaults{});
    }

    void StartFleet(DeviceFaults faultsOfSecond) {
        std::vector<DeviceConfig> devices{MakeDevice(1, 16, ""), MakeDevice(2, 8, kPassword)};
        devices[1].faults = faultsOfSecond;
        StartFleet(std::move(devices));
    }

    void StartFleet(std::vector<DeviceConfig> devices) {
        SimConfig config;
        config.secret = TestSecret();
        config.devices = std::move(devices);
        fleet_.reset();
        fleet_.emplace(std::move(config));
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    // input: what standard input holds, else inputFd (when set) or /dev/null.
    ChildResult Quorvel(std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt, int inputFd = -1) {
        for (const std::string& option : {std::string("--secret-file=") + secretFile_.string(),
                                          "--port=" + std::to_string(fleet_->Port()),
                                          std::string("--broadcast=") + kLoopbackBroadcastText})
            args.push_back(option);
        const ChildResult result =
            RunChild(QuorvelBinary(), args,
                     {.environment = {{"QUORVEL_SECRET_FILE", (scratch_.Path() / "none").string()}},
                      .input = std::move(input),
                      .inputFd = inputFd});
        EXPECT_TRUE(result.exited) << "quorvel did not finish: " << result.err;
        EXPECT_THAT(result.out + result.err, testing::Not(HasSubstr(kPassword)));
        EXPECT_THAT(result.out + result.err, testing::Not(HasSubstr(kTestSecretHex)));
        return result;
    }

    DeviceStatus Status(std::size_t i) { return *fleet_->Get().DeviceStatusOf(i); }
    std::uint64_t DatagramsSeen() { return fleet_->Get().Stats().datagramsReceived; }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::filesystem::path passwordFile_;
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelDeviceCommands, SetIpByAddressThenConnectFindsTheDeviceThere) {
    const ChildResult result =
        Quorvel({"set-ip", "127.0.0.12", "127.0.0.40", "--password-file", passwordFile_.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "IP address changed OK!\n");
    EXPECT_THAT(result.err, IsEmpty());
    EXPECT_EQ(Status(1).address, (Ipv4Bytes{127, 0, 0, 40}));

    const ChildResult connect = Quorvel({"connect", "127.0.0.40", "--json"});
    ASSERT_EQ(connect.exitStatus, 0) << connect.err;
    EXPECT_THAT(connect.out, HasSubstr("\"02-51-00-00-00-02\""));
}

TEST_F(QuorvelDeviceCommands, AnAddressAnotherDeviceHoldsIsTakenWithAWarning) {
    const ChildResult result =
        Quorvel({"set-ip", "02-51-00-00-00-01", "127.0.0.12", "--seconds", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "Warning: 127.0.0.12 is already the address of 02-51-00-00-00-02\n");
    EXPECT_EQ(result.out, "IP address changed OK!\n");
}

TEST_F(QuorvelDeviceCommands, ACommandByAnAddressTwoDevicesAnswerAtGoesToNeither) {
    auto twin = MakeDevice(3, 4, "");
    twin.ip = MakeDevice(1, 16, "").ip;
    StartFleet({MakeDevice(1, 16, ""), MakeDevice(2, 8, kPassword), twin});
    const std::string refusal =
        "127.0.0.11 is answered by 2 devices: 02-51-00-00-00-0";  // in the order they answered
    const std::string advice = ": nothing was sent; name the device by its MAC address\n";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"reboot", "127.0.0.11"},
          std::vector<std::string>{"set-ip", "127.0.0.11", "127.0.0.40"},
          std::vector<std::string>{"kill-ports", "127.0.0.11", "1"}}) {
        const ChildResult result = Quorvel(command);
        EXPECT_EQ(result.exitStatus, 64) << command[0] << ": " << result.err;
        EXPECT_THAT(result.err, testing::StartsWith(refusal)) << command[0];
        EXPECT_THAT(result.err, testing::EndsWith(advice)) << command[0];
        EXPECT_THAT(result.out, IsEmpty()) << command[0];
    }
    const ChildResult json = Quorvel({"reboot", "127.0.0.11", "--json"});
    EXPECT_EQ(json.exitStatus, 64);
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["result"], "SHARED_ADDRESS");
    EXPECT_EQ(report["ip"], "127.0.0.11");
    EXPECT_TRUE(report["mac"].is_null());
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_FALSE(Status(i).rebooting) << i;
        EXPECT_EQ(Status(i).address, (Ipv4Bytes{127, 0, 0, 11})) << i;
        EXPECT_EQ(Status(i).killedPorts, 0u) << i;
    }

    // Named by MAC, each is reached.
    const ChildResult reboot = Quorvel({"reboot", "02-51-00-00-00-03", "--seconds", "1"});
    EXPECT_EQ(reboot.exitStatus, 0) << reboot.err;
    EXPECT_EQ(reboot.out, "Device reboot OK!\n");
    EXPECT_FALSE(Status(0).rebooting);
    EXPECT_TRUE(Status(2).rebooting);
}

TEST_F(QuorvelDeviceCommands, CommandsByMacAddressInEitherForm) {
    const ChildResult reboot = Quorvel({"reboot", "02:51:00:00:00:01", "--seconds", "1"});
    ASSERT_EQ(reboot.exitStatus, 0) << reboot.err;
    EXPECT_EQ(reboot.out, "Device reboot OK!\n");
    EXPECT_EQ(Status(0).commandsCarriedOut, 1u);

    const ChildResult kill = Quorvel({"kill-ports", "02-51-00-00-00-02", "1-4,8", "--seconds", "1",
                                      "--password-file", passwordFile_.string()});
    ASSERT_EQ(kill.exitStatus, 0) << kill.err;
    EXPECT_EQ(kill.out, "Ports killed OK!\n");
    EXPECT_EQ(Status(1).killedPorts, 0x8Fu);
}

TEST_F(QuorvelDeviceCommands, WrongPasswordExits3) {
    const auto wrong = scratch_.WriteFile("wrong", "let me in\n");
    for (const char* command : {"reboot", "kill-ports"}) {
        std::vector<std::string> args{command, "127.0.0.12"};
        if (std::string(command) == "kill-ports")
            args.push_back("1");
        args.insert(args.end(), {"--password-file", wrong.string()});
        const ChildResult result = Quorvel(args);
        EXPECT_EQ(result.exitStatus, 3) << command;
        EXPECT_EQ(result.err, "Invalid password!\n");
        EXPECT_THAT(result.out, IsEmpty());
    }
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
}

TEST_F(QuorvelDeviceCommands, DeviceWithoutPasswordIsNotAskedForOne) {
    // Standard input is no terminal, and no file is given.
    const ChildResult result = Quorvel({"kill-ports", "127.0.0.11", "16"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Status(0).killedPorts, 0x8000u);
}

TEST_F(QuorvelDeviceCommands, PasswordWithNoTerminalAndNoFileExits64BeforeTheCommand) {
    const ChildResult result = Quorvel({"reboot", "127.0.0.12"});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_THAT(result.err, HasSubstr("--password-file"));
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
    EXPECT_FALSE(Status(1).rebooting);
    // Only the search reached the fleet; it is counted before it is answered.
    EXPECT_EQ(DatagramsSeen(), kLookUpCopies);
}

TEST_F(QuorvelDeviceCommands, PortsBeyondTheDevicesCountExit64BeforeTheCommand) {
    const ChildResult result =
        Quorvel({"kill-ports", "127.0.0.12", "2,9", "--password-file", passwordFile_.string()});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.err, "Port 9 is outside 1 to 8\n");
    EXPECT_EQ(DatagramsSeen(), kLookUpCopies);
}

TEST_F(QuorvelDeviceCommands, ADeviceThatReportsNoPortsHasNoneToKill) {
    for (const int ports : {0, -1}) {
        StartFleet({MakeDevice(1, ports, "")});
        const ChildResult result = Quorvel({"kill-ports", "127.0.0.11", "1"});
        EXPECT_EQ(result.exitStatus, 64) << ports;
        EXPECT_EQ(result.err, "02-51-00-00-00-01 reports " + std::to_string(ports) +
                                  " ports: it has none to kill\n");
        // Only the search reached the device.
        EXPECT_EQ(DatagramsSeen(), kLookUpCopies);
        EXPECT_EQ(Status(0).commandsCarriedOut, 0u);
    }
}

TEST_F(QuorvelDeviceCommands, UnknownMacExits2) {
    const ChildResult result = Quorvel({"reboot", "02-51-00-00-00-99", "--seconds", "1"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "Device not found or no power!\n");
}

TEST_F(QuorvelDeviceCommands, UnansweredCommandExits2) {
    // Found by its MAC address, then addressed by broadcast, where its
    // answers from another MAC address do not count.
    DeviceFaults faults;
    faults.otherMac = true;
    StartFleet(faults);
    const ChildResult result = Quorvel({"reboot", "02-51-00-00-00-02", "--seconds", "1",
                                        "--password-file", passwordFile_.string()});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "Device not found or no power!\n");
    EXPECT_THAT(result.out, IsEmpty());
}

TEST_F(QuorvelDeviceCommands, ThePasswordIsTheFirstLineOfStandardInputWithADash) {
    // The line as a program hands it over: with or without its end, after
    // a byte-order mark or with more lines after it.
    const std::uint32_t masks[] = {0x1, 0x2, 0x4, 0x8};
    const char* inputs[] = {"letmein\n", "letmein", "\xEF\xBB\xBFletmein\n", "letmein\nnot this\n"};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        const ChildResult result = Quorvel(
            {"kill-ports", "127.0.0.12", std::to_string(i + 1), "--password-file", "-"}, inputs[i]);
        ASSERT_EQ(result.exitStatus, 0) << testing::PrintToString(inputs[i]) << result.err;
        EXPECT_EQ(result.out, "Ports killed OK!\n");
        EXPECT_EQ(Status(1).killedPorts, masks[i]);
    }

    const ChildResult wrong =
        Quorvel({"reboot", "127.0.0.12", "--password-file", "-"}, "let me in");
    EXPECT_EQ(wrong.exitStatus, 3);
    EXPECT_EQ(wrong.err, "Invalid password!\n");

    // Refused as a file's would be, before anything is sent.
    const ChildResult longer =
        Quorvel({"reboot", "127.0.0.12", "--password-file", "-"}, std::string(33, 'p') + "\n");
    EXPECT_EQ(longer.exitStatus, 64);
    EXPECT_EQ(longer.err, "The password on standard input is longer than 32 characters\n");
    const ChildResult device = Quorvel({"reboot", "127.0.0.12", "--password-file", "-"});
    EXPECT_EQ(device.exitStatus, 64);
    EXPECT_EQ(device.err, "Cannot read the password from standard input: is a device\n");
    // A carriage return or a NUL byte is refused as a password file's is.
    const ChildResult crlf =
        Quorvel({"reboot", "127.0.0.12", "--password-file", "-"}, "letmein\r\n");
    EXPECT_EQ(crlf.exitStatus, 64);
    EXPECT_EQ(crlf.err,
              "The password on standard input is malformed: line 1: it ends in a carriage return "
              "(CRLF line ends); save the file with LF line ends\n");
    EXPECT_EQ(Status(1).commandsCarriedOut, 4u);
}

TEST_F(QuorvelDeviceCommands, StandardInputIsReadFromWhereItStandsBeItAFileOrASocket) {
    // A file whose first line the shell read already, as
    // (read -r rack; quorvel ... --password-file -) < file leaves it.
    const auto path = scratch_.WriteFile("input", "rack 4\nletmein\n");
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(file.Get(), 7, SEEK_SET), 7);
    const ChildResult fromFile = Quorvel({"kill-ports", "127.0.0.12", "1", "--password-file", "-"},
                                         std::nullopt, file.Get());
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    EXPECT_EQ(Status(1).killedPorts, 0x1u);

    // A socket, as a program that runs the tool may hand it over; the
    // writer keeps its end open: the line's end is enough.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const FileDescriptor ours(fds[0]);
    const FileDescriptor theirs(fds[1]);
    ASSERT_EQ(::write(ours.Get(), "letmein\n", 8), 8);
    const ChildResult fromSocket =
        Quorvel({"kill-ports", "127.0.0.12", "2", "--password-file", "-", "--json"}, std::nullopt,
                theirs.Get());
    ASSERT_EQ(fromSocket.exitStatus, 0) << fromSocket.err;
    EXPECT_EQ(nlohmann::json::parse(fromSocket.out)["result"], "DEV_OK");
    EXPECT_EQ(Status(1).killedPorts, 0x2u);
}

// What --json writes for each way a command ends, with the exit status
// that goes with it; stderr keeps the words it has without --json.
struct JsonCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exitStatus;
    nlohmann::json report;
};

TEST_F(QuorvelDeviceCommands, JsonReportsTheDeviceAndHowTheCommandEnded) {
    using nlohmann::json;
    const auto report = [](json mac, json ip, const char* result, const char* message) {
        return json{{"mac", mac}, {"ip", ip}, {"result", result}, {"message", message}};
    };
    const std::string first = "02-51-00-00-00-01";
    const std::string second = "02-51-00-00-00-02";
    const JsonCase cases[] = {
        {"Carried",
         {"kill-ports", "127.0.0.12", "1,3", "--password-file", "-"},
         "letmein\n",
         0,
         report(second, "127.0.0.12", "DEV_OK", "Ports killed OK!")},
        {"WrongPassword",
         {"reboot", second, "--seconds", "1", "--password-file", "-"},
         "wrong\n",
         3,
         report(second, "127.0.0.12", "DEV_DENIED", "Invalid password!")},
        {"NoPassword",
         {"reboot", "127.0.0.12"},
         std::nullopt,
         64,
         report(second, "127.0.0.12", "NO_PASSWORD",
                "The device has a password and none was given")},
        {"PortBeyondTheDevice",
         {"kill-ports", "127.0.0.12", "9", "--password-file", "-"},
         "letmein\n",
         64,
         report(second, "127.0.0.12", "REFUSED", "Port 9 is outside 1 to 8")},
        {"MacNotFound",
         {"set-ip", "02-51-00-00-00-99", "127.0.0.40", "--seconds", "1"},
         std::nullopt,
         2,
         report("02-51-00-00-00-99", nullptr, "DEV_NO_ANSWER", "Device not found or no power!")},
        {"AddressNotFound",
         {"reboot", "127.0.0.30"},
         std::nullopt,
         2,
         report(nullptr, "127.0.0.30", "DEV_NO_ANSWER", "Device not found or no power!")},
        {"Moved",
         {"set-ip", first, "127.0.0.41", "--seconds", "1"},
         std::nullopt,
         0,
         report(first, "127.0.0.11", "DEV_OK", "IP address changed OK!")},
    };
    for (const JsonCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ChildResult result = Quorvel(args, c.input);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << ": " << result.err;
        // The report alone is on stdout.
        EXPECT_EQ(json::parse(result.out, nullptr, false), c.report)
            << c.name << ": " << result.out;
        // A failure is told on stderr as without --json.
        if (c.exitStatus != 0) {
            EXPECT_THAT(result.err, HasSubstr(c.report["result"] == "NO_PASSWORD"
                                                  ? "give it with --password-file FILE"
                                                  : c.report["message"].get<std::string>()))
                << c.name;
        }
    }
    // Only the carried commands reached the devices.
    EXPECT_EQ(Status(0).address, (Ipv4Bytes{127, 0, 0, 41}));
    EXPECT_EQ(Status(1).killedPorts, 0x5u);
    EXPECT_EQ(Status(1).commandsCarriedOut, 1u);
}

TEST_F(QuorvelDeviceCommands, ADryRunFindsAndChecksTheCommandThenSendsNothing) {
    using nlohmann::json;
    const auto report = [](json mac, json ip, const char* result, const std::string& message) {
        return json{{"mac", mac}, {"ip", ip}, {"result", result}, {"message", message}};
    };
    const std::string first = "02-51-00-00-00-01";
    const std::string second = "02-51-00-00-00-02";
    const JsonCase cases[] = {
        {"Reboot",
         {"reboot", "127.0.0.12", "--password-file", "-"},
         "letmein\n",
         0,
         report(second, "127.0.0.12", "WOULD_CHANGE", "Would be rebooted.")},
        // No login: a dry run cannot tell a wrong password from the right one.
        {"KillPortsByMac",
         {"kill-ports", second, "1-4", "--seconds", "1", "--password-file", "-"},
         "not the password\n",
         0,
         report(second, "127.0.0.12", "WOULD_CHANGE", "Would have ports 1-4 killed.")},
        {"SetIp",
         {"set-ip", "127.0.0.11", "127.0.0.40"},
         std::nullopt,
         0,
         report(first, "127.0.0.11", "WOULD_CHANGE", "Would be given the IP address 127.0.0.40.")},
        // The refusals of the command itself.
        {"NoPassword",
         {"reboot", "127.0.0.12"},
         std::nullopt,
         64,
         report(second, "127.0.0.12", "NO_PASSWORD",
                "The device has a password and none was given")},
        {"PortBeyondTheDevice",
         {"kill-ports", "127.0.0.12", "9", "--password-file", "-"},
         "letmein\n",
         64,
         report(second, "127.0.0.12", "REFUSED", "Port 9 is outside 1 to 8")},
        {"NotFound",
         {"reboot", "127.0.0.30"},
         std::nullopt,
         2,
         report(nullptr, "127.0.0.30", "DEV_NO_ANSWER", "Device not found or no power!")},
    };
    for (const JsonCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "--dry-run"});
        const ChildResult result = Quorvel(args, c.input);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << ": " << result.err;
        EXPECT_EQ(json::parse(result.out, nullptr, false), c.report)
            << c.name << ": " << result.out;
        if (c.exitStatus == 0) {
            EXPECT_THAT(result.err, IsEmpty()) << c.name;
        }
    }

    // Without --json, the device and what would be done; the warning the
    // command gives, before anything is sent.
    const ChildResult text =
        Quorvel({"set-ip", first, "127.0.0.12", "--seconds", "1", "--dry-run"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.out, first + "  127.0.0.11       Would be given the IP address 127.0.0.12.\n");
    EXPECT_EQ(text.err, "Warning: 127.0.0.12 is already the address of " + second + "\n");

    // Nothing reached either device.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Status(i).commandsCarriedOut, 0u) << i;
        EXPECT_EQ(Status(i).killedPorts, 0u) << i;
        EXPECT_FALSE(Status(i).rebooting) << i;
    }
    EXPECT_EQ(Status(0).address, (Ipv4Bytes{127, 0, 0, 11}));
    EXPECT_EQ(Status(1).address, (Ipv4Bytes{127, 0, 0, 12}));
}

TEST_F(QuorvelDeviceCommands, ADryRunOfACommandSendsTheSearchAlone) {
    for (const char* command : {"reboot", "kill-ports"}) {
        std::vector<std::string> args{command, "127.0.0.11"};
        if (std::string(command) == "kill-ports")
            args.push_back("1");
        args.push_back("--dry-run");
        const auto before = DatagramsSeen();
        const ChildResult result = Quorvel(args);
        EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.err;
        // The look-up alone: a login or a command would be a datagram more.
        EXPECT_EQ(DatagramsSeen() - before, kLookUpCopies) << command;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // empty: only the status is checked
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.args);
}

class QuorvelDeviceUsage : public QuorvelDeviceCommands,
                           public testing::WithParamInterface<UsageCase> {};

TEST_P(QuorvelDeviceUsage, Exits64AndSendsNothing) {
    const UsageCase& c = GetParam();
    const ChildResult result = Quorvel(c.args);
    EXPECT_EQ(result.exitStatus, 64) << result.err;
    if (!c.message.empty()) {
        EXPECT_EQ(result.err, c.message + "\n");
    }
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_EQ(DatagramsSeen(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, QuorvelDeviceUsage,
    testing::Values(
        UsageCase{"SetIpToZeroAddress",
                  {"set-ip", "127.0.0.11", "0.0.0.0"},
                  *TypedAddressRefusal("0.0.0.0")},
        UsageCase{"SetIpToLimitedBroadcast",
                  {"set-ip", "127.0.0.11", "255.255.255.255"},
                  *TypedAddressRefusal("255.255.255.255")},
        UsageCase{"SetIpToByteOver255",
                  {"set-ip", "127.0.0.11", "10.0.0.300"},
                  *TypedAddressRefusal("10.0.0.300")},
        UsageCase{"SetIpOfByteOver255",
                  {"set-ip", "127.0.0.256", "10.0.0.3"},
                  *TypedAddressRefusal("127.0.0.256")},
        // The classic shorthand forms are no addresses here.
        UsageCase{"SetIpToThreePartShorthand",
                  {"set-ip", "127.0.0.11", "1.2.3"},
                  *TypedAddressRefusal("1.2.3")},
        UsageCase{"SetIpToOctalPart",
                  {"set-ip", "127.0.0.11", "1.2.3.010"},
                  *TypedAddressRefusal("1.2.3.010")},
        UsageCase{"SetIpToHexShorthand",
                  {"set-ip", "127.0.0.11", "0x7f.1"},
                  *TypedAddressRefusal("0x7f.1")},
        UsageCase{"SetIpToOneNumber",
                  {"set-ip", "127.0.0.11", "2130706433"},
                  *TypedAddressRefusal("2130706433")},
        UsageCase{"SetIpOfTwoPartShorthand",
                  {"set-ip", "127.1", "10.0.0.3"},
                  *TypedAddressRefusal("127.1")},
        UsageCase{"RebootMacWithoutSeparators",
                  {"reboot", "025100000001"},
                  "Invalid MAC address [025100000001]"},
        // Addresses no device can hold.
        UsageCase{"SetIpToZeroNetwork",
                  {"set-ip", "127.0.0.11", "0.1.2.3"},
                  "No device can use the address [0.1.2.3]: it is a 0.x, loopback, multicast or "
                  "reserved address"},
        UsageCase{"SetIpToMulticast",
                  {"set-ip", "127.0.0.11", "224.0.0.1"},
                  "No device can use the address [224.0.0.1]: it is a 0.x, loopback, multicast "
                  "or reserved address"},
        UsageCase{"SetIpToReserved",
                  {"set-ip", "127.0.0.11", "240.1.2.3"},
                  "No device can use the address [240.1.2.3]: it is a 0.x, loopback, multicast "
                  "or reserved address"},
        UsageCase{"RebootMacOfFiveBytes",
                  {"reboot", "02-51-00-00-00"},
                  "Invalid MAC address [02-51-00-00-00]"},
        UsageCase{"RebootMacOfMixedSeparators",
                  {"reboot", "02-51:00-00-00-01"},
                  "Invalid MAC address [02-51:00-00-00-01]"},
        UsageCase{"KillPortsEmptyListEntry",
                  {"kill-ports", "127.0.0.11", "1,,3"},
                  "Invalid port list [1,,3]: give ports and ranges such as 1,3 or 1-4,9"},
        UsageCase{
            "KillPortOver32", {"kill-ports", "127.0.0.11", "33"}, "Port 33 is outside 1 to 32"},
        UsageCase{"KillPort0", {"kill-ports", "127.0.0.11", "0"}, "Port 0 is outside 1 to 32"},
        UsageCase{"KillPortsFallingRange", {"kill-ports", "127.0.0.11", "4-2"}, ""},
        UsageCase{"RebootMissingPasswordFile",
                  {"reboot", "127.0.0.12", "--password-file", "/nonexistent/pw"},
                  "Cannot read the password file /nonexistent/pw: No such file or directory"},
        UsageCase{"RebootWithoutDevice", {"reboot"}, ""},
        UsageCase{"SetIpWithoutNewAddress", {"set-ip", "127.0.0.11"}, ""},
        UsageCase{"KillPortsWithoutPorts", {"kill-ports", "127.0.0.11"}, ""},
        UsageCase{"RebootPasswordOnCommandLine", {"reboot", "127.0.0.11", "--password", "x"}, ""},
        UsageCase{"RebootNegativeSeconds", {"reboot", "127.0.0.11", "--seconds", "-1"}, ""}),
    [](const testing::TestParamInfo<UsageCase>& param) { return param.param.name; });

// With a terminal: the password is asked for and not echoed.
class QuorvelOnTerminal : public QuorvelDeviceCommands {
protected:
    PtyResult RunOnTerminal(std::vector<std::string> args,
                            const std::function<void(PtySession&)>& drive) {
        args.insert(args.end(),
                    {"--secret-file", secretFile_.string(), "--port",
                     std::to_string(fleet_->Port()), "--broadcast", kLoopbackBroadcastText});
        return RunOnPty(QuorvelBinary(), args, {}, drive);
    }
};

TEST_F(QuorvelOnTerminal, PasswordIsAskedWithoutEcho) {
    bool echoedWhileAsking = true;
    const PtyResult result =
        RunOnTerminal({"kill-ports", "127.0.0.12", "1,3"}, [&](PtySession& pty) {
            ASSERT_TRUE(pty.WaitFor("Password of 02-51-00-00-00-02: ")) << pty.Output();
            echoedWhileAsking = pty.Echoes();
            pty.Type(std::string(kPassword) + "\n");
        });
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_FALSE(echoedWhileAsking);
    EXPECT_THAT(result.output, HasSubstr("Ports killed OK!"));
    EXPECT_THAT(result.output, testing::Not(HasSubstr(kPassword)));
    EXPECT_TRUE(result.echoesAfterwards);
    EXPECT_EQ(Status(1).killedPorts, 0x5u);
}

TEST_F(QuorvelOnTerminal, InterruptAtThePromptStopsWithTheEchoBack) {
    const PtyResult result = RunOnTerminal({"reboot", "127.0.0.12"}, [](PtySession& pty) {
        ASSERT_TRUE(pty.WaitFor("Password of ")) << pty.Output();
        pty.Type("let");
        pty.Type("\x03");  // Ctrl-C
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitStatus, 130) << result.output;
    EXPECT_NE(result.output.find("Command stopped."), std::string::npos) << result.output;
    EXPECT_TRUE(result.echoesAfterwards);
    EXPECT_EQ(Status(1).commandsCarriedOut, 0u);
}

TEST_F(QuorvelOnTerminal, APasswordIsNotReadFromATerminalWithADash) {
    // Typed there, it would show: the prompt is the way.
    const PtyResult result =
        RunOnTerminal({"reboot", "127.0.0.12", "--password-file", "-"}, [](PtySession&) {});
    EXPECT_EQ(result.exitStatus, 64) << result.output;
    EXPECT_THAT(result.output, HasSubstr("--password-file -: standard input is a terminal"));
    EXPECT_EQ(DatagramsSeen(), 0u);
}

TEST_F(QuorvelOnTerminal, EndOfInputAtThePromptExits64) {
    const PtyResult result = RunOnTerminal({"reboot", "127.0.0.12"}, [](PtySession& pty) {
        ASSERT_TRUE(pty.WaitFor("Password of ")) << pty.Output();
        pty.Type("\x04");  // Ctrl-D on an empty line
    });
    EXPECT_EQ(result.exitStatus, 64) << result.output;
    EXPECT_TRUE(result.echoesAfterwards);
    EXPECT_FALSE(Status(1).rebooting);
}

}  // namespace
}  // namespace quorvel::test
