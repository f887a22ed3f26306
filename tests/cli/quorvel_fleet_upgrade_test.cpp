// quorvel upgrade with many devices, against a simulated fleet on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "firmware/firmware_image.h"
#include "output_lines.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"
#include "pty_child.h"
#include "quorvel_binary.h"
#include "simulator/device_faults.h"
#include "simulator/running_simulator.h"
#include "support/scratch_dir.h"
#include "support/test_secret.h"

namespace quorvel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAreArray;

// More than one send block, so every upload scrambles several.
std::vector<std::uint8_t> Body() {
    // Builds the payload byte by byte: byte i is the low eight bits of i*13+5, so i=0 gives 5, i=1
    // gives 18 and i=20 gives 265, which is stored as 9. The length, 200003, is odd, so it is
    // never a whole number of any power-of-two block. Each caller compares a device's stored body
    // with a fresh call, so every call must give the same bytes.
    std::vector<std::uint8_t> body(200'003);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return body;
}

// MAC text in the same form the tool prints in its outcome lines and reports, and the form tests
// pass as a device name on the command line.
std::string Mac(const DeviceConfig& device) {
    return MacToText(device.mac);
}

// Dotted address text, used both as a command-line device name and to match the ip column and the
// ip key of the report.
std::string Ip(const DeviceConfig& device) {
    return FormatIpv4(device.ip);
}

// An outcome line: the MAC, the IP ("-" when unknown) and the message, in columns.
std::string Outcome(const std::string& mac, std::string ip, const std::string& message) {
    ip.resize(15, ' ');
    return mac + "  " + ip + "  " + message;
}

// Builds the outcome line for a simulated device from its own MAC and IP. Tests with an address
// that no device holds call the three-argument form with the text directly.
std::string Outcome(const DeviceConfig& device, const std::string& message) {
    return Outcome(Mac(device), Ip(device), message);
}

// The report's keys of the job (the device's texts, when, which image, who)
// taken out, to compare the rest exactly.
nlohmann::json WithoutJobKeys(nlohmann::json report) {
    // Removes the keys that change with the run or with the device record, so the remaining fields
    // can be written out literally and compared with EXPECT_EQ. Erasing a key the object lacks
    // does nothing, so entries without, say, version come through unchanged. The report is taken
    // by value, so the caller's copy keeps these keys.
    const auto strip = [](nlohmann::json& entry) {
        for (const char* key : {"name", "version", "time", "image", "image_sha256", "user"})
            entry.erase(key);
    };
    // Accepts a whole report, which is an array of entries, or one entry on its own, because tests
    // compare both.
    if (report.is_array()) {
        for (auto& entry : report)
            strip(entry);
    } else {
        strip(report);
    }
    return report;
}

// Fixture shared by every test here. It holds a scratch directory with the secret, password and
// image files, a device list the test edits, and a simulator started from that list. The required
// order is Plan, then any edits to devices_, replyDelayMs_ or firmwareAfterUpload_, then Start.
// Start copies these into the simulator's config, so edits made after Start never reach the fleet.
class QuorvelFleetUpgrade : public testing::Test {
protected:
    void SetUp() override {
        // The password file holds pw, the password tests give to devices that need one. Quorvel
        // checks that this text never shows up in the tool's output.
        secretFile_ = scratch_.WriteFile("secret", std::string(kTestSecretHex) + "\n");
        passwordFile_ = scratch_.WriteFile("password", "pw\n");
        // The image is the packed form of Body(). Tests compare stored bodies with Body() and not
        // with the file, so each passing upload shows that the tool sent the body without the
        // packing.
        image_ = scratch_.WriteFile("fw.hex", Packed(Body())).string();
    }

    // Packs the body under a default header and returns the image's bytes as a string, ready for
    // WriteFile.
    static std::string Packed(std::span<const std::uint8_t> body) {
        const auto image = PackFirmwareImage(body, MakeFirmwareHeader());
        return {image->begin(), image->end()};
    }

    // count generated devices at 127.0.0.11, ...; change them before Start.
    void Plan(std::size_t count) { devices_ = GenerateDevices(count); }

    // Starts the simulator on the current devices_. It must run after Plan and any edits, and
    // before FleetOptions, Quorvel or BodyOf, all of which reach the fleet through fleet_.
    void Start() {
        SimConfig config;
        config.secret = TestSecret();
        config.devices = devices_;
        // A long pause ends a body, so a busy machine cannot cut one short.
        config.uploadIdleMs = 1000;
        // Bodies are kept so BodyOf can read each device's last upload after the tool has exited.
        config.keepBodiesInMemory = true;
        // Zero unless a test spreads the replies, as the 1100-device tests do with 500 ms.
        config.replyDelayMs = replyDelayMs_;
        config.firmwareAfterUpload = firmwareAfterUpload_;
        fleet_.emplace(std::move(config));
        // A fleet that failed to start reports its error here instead of making every later check
        // fail.
        ASSERT_TRUE(fleet_->Ok()) << fleet_->Error();
    }

    // Points the tool at this simulator: the shared secret file, the port the simulator listens
    // on, and a broadcast address on the loopback network for the search.
    std::vector<std::string> FleetOptions() const {
        return {"--secret-file", secretFile_.string(), "--port", std::to_string(fleet_->Port()),
                "--broadcast",   "127.255.255.255"};
    }

    // A few uploads at once, each to a device of its own; input: what
    // standard input holds, else it is /dev/null.
    ChildResult Quorvel(std::vector<std::string> args, const char* parallel = "3",
                        std::optional<std::string> input = std::nullopt) {
        // The subcommand comes first, then the test's own arguments, then the shared options.
        // --seconds 1 keeps each search short; tests that need a longer search or a terminal build
        // their command themselves.
        args.insert(args.begin(), "upgrade");
        args.insert(args.end(), {"--parallel", parallel, "--seconds", "1"});
        const auto options = FleetOptions();
        args.insert(args.end(), options.begin(), options.end());
        // QUORVEL_SECRET_FILE is pointed at a scratch path that no test writes, so a value set in
        // the environment running the tests does not reach the tool. The 60 s deadline bounds a
        // run that hangs. Without input, standard input is /dev/null, which is what makes the tool
        // refuse to ask for passwords.
        const ChildResult result =
            RunChild(QuorvelBinary(), args,
                     {.environment = {{"QUORVEL_SECRET_FILE", (scratch_.Path() / "none").string()}},
                      .deadline = std::chrono::seconds(60),
                      .input = std::move(input)});
        // Checked rather than asserted, so the result is still returned and the caller can print
        // its own diagnostics.
        EXPECT_TRUE(result.exited) << "quorvel did not finish: " << result.err;
        // Whatever the outcome, the password must never be echoed on stdout or stderr.
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("pw\n")));
        return result;
    }

    // Last body the simulator stored for the device at this index of devices_. The optional is
    // empty when nothing arrived, as for skipped, refused and dry-run devices. A cut-short upload
    // still stores what came, as the 64 KiB case shows.
    std::optional<std::vector<std::uint8_t>> BodyOf(std::size_t device) {
        return fleet_->Get().Uploads().LastBody(device);
    }

    ScratchDir scratch_;
    std::filesystem::path secretFile_;
    std::filesystem::path passwordFile_;
    std::string image_;
    // Filled by Plan and edited by tests before Start. Each index here is the device index BodyOf
    // takes.
    std::vector<DeviceConfig> devices_;
    // How long the simulator spreads a search's replies over.
    std::uint32_t replyDelayMs_ = 0;
    // What a device that took a body reports afterwards; empty: its version.
    std::string firmwareAfterUpload_;
    // Empty until Start. FleetOptions, Quorvel and BodyOf all dereference it.
    std::optional<RunningSimulator> fleet_;
};

TEST_F(QuorvelFleetUpgrade, SixDevicesByMacOrAddressEachGetTheBodyByteForByte) {
    // Devices 0, 2 and 4 have a password and 1, 3 and 5 have none. The same password file is given
    // for the whole run, and the devices without a password still upgrade.
    Plan(6);
    for (std::size_t i = 0; i < 6; i += 2)
        devices_[i].password = "pw";
    Start();
    std::vector<std::string> args;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 6; ++i) {
        // Devices are named alternately by MAC and by IP, so both ways of naming lead to an
        // upload. The expected line carries the device's real MAC and IP either way.
        args.push_back(i % 2 == 0 ? Mac(devices_[i]) : Ip(devices_[i]));
        expected.push_back(Outcome(devices_[i], "Firmware upgrade successful!"));
    }
    // The image follows the device names. One password file serves every device that needs a
    // password.
    args.insert(args.end(), {image_, "--password-file", passwordFile_.string()});
    const ChildResult result = Quorvel(args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    // One line per device as it ends, in whatever order they end, then the summary.
    auto lines = Lines(result.out);
    // Six outcome lines plus the summary. A missing or doubled outcome line fails here, before the
    // contents are compared.
    ASSERT_EQ(lines.size(), 7u) << result.out;
    EXPECT_EQ(lines.back(), "6 upgraded, 0 skipped, 0 failed");
    lines.pop_back();
    EXPECT_THAT(lines, UnorderedElementsAreArray(expected));
    const auto body = Body();
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(BodyOf(i), body) << i;
    // Exactly one connection per device: no device was uploaded to twice.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 6u);
}

TEST_F(QuorvelFleetUpgrade, FailedDevicesFailAloneAndTheReportSaysWhy) {
    Plan(6);
    for (auto& device : devices_)
        device.password = "pw";
    // Device 3 refuses the upload connection. The report shows this as DEV_CONNECT_ERROR, with
    // nothing sent.
    devices_[3].faults.refuseUpload = true;
    Start();
    // Device 1 gets a wrong password from the map; the others the file's.
    const auto map = scratch_.WriteFile(
        "map", "# rack 1\n" + Mac(devices_[1]) + " wrong\n\n" + Mac(devices_[2]) + " pw\n");
    // A MAC that no simulated device has, so it ends as DEV_NO_ANSWER with a null ip.
    const std::string absent = "02-51-00-00-00-77";
    std::vector<std::string> args;
    for (const auto& device : devices_)
        args.push_back(Mac(device));
    // Inserted third among the names. The report follows command-line order, so this MAC lands at
    // index 2, between devices 1 and 2.
    args.insert(args.begin() + 2, absent);
    args.insert(args.end(), {image_, "--json", "--password-map", map.string(), "--password-file",
                             passwordFile_.string()});
    const ChildResult result = Quorvel(args);
    // Three of the seven fail (wrong password, absent, refused connection) and the tool ends with
    // status 9, while the other four still succeed.
    EXPECT_EQ(result.exitStatus, 9) << result.err;

    const auto bodyBytes = static_cast<std::int64_t>(Body().size());
    // Builds an expected entry from the result code. Only DEV_OK counts as confirmed and as having
    // sent the whole body. Only DEV_NO_ANSWER counts as not contacted. An empty ip becomes JSON
    // null. sent defaults to 0, for failures that moved no body bytes.
    const auto entry = [&](const std::string& mac, const std::string& ip, const char* code,
                           const char* message, std::int64_t sent = 0) {
        const std::string_view name(code);
        return nlohmann::json{{"mac", mac},
                              {"ip", ip.empty() ? nlohmann::json(nullptr) : nlohmann::json(ip)},
                              {"result", code},
                              {"message", message},
                              // Every upgraded device here signalled it had the image.
                              {"confirmed", name == "DEV_OK"},
                              {"contacted", name != "DEV_NO_ANSWER"},
                              {"body_bytes_sent", name == "DEV_OK" ? bodyBytes : sent},
                              {"body_bytes", bodyBytes}};
    };
    const char* ok = "Firmware upgrade successful!";
    const char* transfer = "File tramsmit error or password error!";
    const char* connect = "Connect device error!";
    const char* missing = "Device not found or no power!";
    // Parsed into nlohmann::json, whose objects keep their keys sorted, so the comparisons below
    // ignore key order. The raw-text check further down covers the order.
    const auto report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report.size(), 7u) << result.out;
    // Refused after the answer: the body may have begun before the reset came.
    const std::int64_t sentToRefusing = report[1].value("body_bytes_sent", -1);
    EXPECT_GE(sentToRefusing, 0);
    EXPECT_LE(sentToRefusing, bodyBytes);
    // In the order named.
    const nlohmann::json expected{
        entry(Mac(devices_[0]), Ip(devices_[0]), "DEV_OK", ok),
        entry(Mac(devices_[1]), Ip(devices_[1]), "DEV_TRANSFER_ERROR", transfer, sentToRefusing),
        entry(absent, "", "DEV_NO_ANSWER", missing),
        entry(Mac(devices_[2]), Ip(devices_[2]), "DEV_OK", ok),
        entry(Mac(devices_[3]), Ip(devices_[3]), "DEV_CONNECT_ERROR", connect),
        entry(Mac(devices_[4]), Ip(devices_[4]), "DEV_OK", ok),
        entry(Mac(devices_[5]), Ip(devices_[5]), "DEV_OK", ok),
    };
    // Equality over the whole array after the job keys are removed. It checks the order, codes,
    // messages, flags and byte counts of all seven entries at once.
    EXPECT_EQ(WithoutJobKeys(report), expected) << result.out;
    // Each device also says what it is, when it ended, the image and who ran it.
    const std::string digest = LoadFirmwareImage(image_).sha256;
    EXPECT_THAT(digest, testing::MatchesRegex("[0-9a-f]{64}"));
    for (const auto& device : report) {
        // image_ is a full scratch path, but the report holds only the file name.
        EXPECT_EQ(device["image"], "fw.hex");
        EXPECT_EQ(device["image_sha256"], digest);
        EXPECT_TRUE(device["user"].is_string() && !device["user"].get<std::string>().empty());
        // time is in UTC, as YYYY-MM-DDThh:mm:ssZ. The pattern checks the shape of the text, not
        // whether the date is real.
        EXPECT_THAT(device["time"].get<std::string>(),
                    testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                          "[0-6][0-9]Z"));
    }
    EXPECT_EQ(report[0]["name"], devices_[0].name);
    EXPECT_EQ(report[0]["version"], devices_[0].firmware);
    // A device that was not found has no name from the search, so name is present and null rather
    // than missing.
    EXPECT_EQ(report[2]["name"], nullptr);  // not found
    // Each object's keys come in the order given.
    EXPECT_THAT(
        result.out,
        testing::StartsWith("[\n  {\n    \"mac\": \"" + Mac(devices_[0]) + "\",\n    \"ip\": \"" +
                            Ip(devices_[0]) + "\",\n    \"result\": \"DEV_OK\",\n    \"message\""));
    // With --json only the failures go to stderr, one outcome line each. The unknown device shows
    // "-" as its address.
    EXPECT_THAT(Lines(result.err), UnorderedElementsAreArray({Outcome(devices_[1], transfer),
                                                              Outcome(absent, "-", missing),
                                                              Outcome(devices_[3], connect)}));
    const auto body = Body();
    for (const std::size_t i : {0, 2, 4, 5})
        EXPECT_EQ(BodyOf(i), body) << i;
    // No body is kept for either failing device, even though some of device 1's bytes may have
    // gone out before the refusal.
    EXPECT_FALSE(BodyOf(1));
    EXPECT_FALSE(BodyOf(3));
    // Across the run the simulator counted exactly one refused answer.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().answersRefused, 1u);
}

TEST_F(QuorvelFleetUpgrade, UpgradedMeansTheDeviceHoldsTheWholeImage) {
    Plan(3);
    // Sends more than its challenge: that is no completion signal.
    devices_[0].faults.longChallenge = true;
    // Ends the body after 64 KiB and signals, as during a pause on the network.
    devices_[1].faults.endBodyEarly = 64 * 1024;
    Start();
    // --all needs no device names. Generated devices have no password unless a test gives one, so
    // no password source is needed here.
    const ChildResult result = Quorvel({"--all", image_, "--json"});
    EXPECT_EQ(result.exitStatus, 9) << result.err;
    // Keyed by MAC so the checks do not depend on the order in which --all lists devices. Three
    // distinct keys also rule out a device being reported twice.
    std::map<std::string, nlohmann::json> byMac;
    for (const auto& entry : nlohmann::json::parse(result.out))
        byMac[entry["mac"]] = entry;
    ASSERT_EQ(byMac.size(), 3u) << result.out;
    // Checks the result code and the confirmed flag of device i, looked up by its MAC.
    const auto expect = [&](std::size_t i, const char* code, bool confirmed) {
        const nlohmann::json& entry = byMac[Mac(devices_[i])];
        EXPECT_EQ(entry["result"], code) << entry;
        EXPECT_EQ(entry["confirmed"], confirmed) << entry;
    };
    expect(0, "DEV_OK", true);
    expect(1, "DEV_TRANSFER_ERROR", false);
    expect(2, "DEV_OK", true);
    const auto body = Body();
    EXPECT_EQ(BodyOf(0), body);
    // The simulator kept exactly the first 65536 bytes. The tool still calls this a transfer error
    // because the device signalled before the whole image had arrived.
    EXPECT_EQ(BodyOf(1), std::vector<std::uint8_t>(body.begin(), body.begin() + 64 * 1024));
    EXPECT_EQ(BodyOf(2), body);
}

TEST_F(QuorvelFleetUpgrade, AllUpgradesWhatTheSearchFindsSkippingTheGivenFirmware) {
    Plan(4);
    devices_[1].firmware = "2.3.0";
    devices_[3].firmware = "2.3.0";
    // Devices send Latin-1; the version is typed in UTF-8.
    devices_[2].firmware = "2.2.0-\xE9";
    Start();
    // Devices 1 and 3 match the skipped version exactly. Device 2's version differs from it, so
    // device 2 is upgraded in this run.
    const ChildResult result = Quorvel({"--all", image_, "--skip-firmware", "2.3.0"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    // Skipped devices count as neither upgraded nor failed, and the exit status stays 0.
    EXPECT_EQ(lines.back(), "2 upgraded, 2 skipped, 0 failed");
    lines.pop_back();
    EXPECT_THAT(lines, UnorderedElementsAreArray({
                           Outcome(devices_[0], "Firmware upgrade successful!"),
                           Outcome(devices_[1], "Skipped: it has firmware 2.3.0"),
                           Outcome(devices_[2], "Firmware upgrade successful!"),
                           Outcome(devices_[3], "Skipped: it has firmware 2.3.0"),
                       }));
    EXPECT_EQ(BodyOf(0), Body());
    EXPECT_EQ(BodyOf(2), Body());
    EXPECT_FALSE(BodyOf(1));
    EXPECT_FALSE(BodyOf(3));
    // Skipped devices get no connection at all: two uploads, one for each upgraded device.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 2u);

    // In the report a skipped device is SKIPPED.
    const ChildResult json =
        Quorvel({"--all", image_, "--skip-firmware", "2.2.0-\xC3\xA9", "--json"});
    // Second run on the same fleet. The UTF-8 text typed here must match device 2's Latin-1
    // version, and 2.3.0 is no longer skipped, so devices 0, 1 and 3 are all upgraded.
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    ASSERT_EQ(report.size(), 4u);
    // Indexing by position relies on --all listing the devices in the order in which they were
    // generated.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(report[i]["result"], i == 2 ? "SKIPPED" : "DEV_OK") << report[i];
    // The message quotes the version in UTF-8, as it was typed.
    EXPECT_EQ(report[2]["message"], "Skipped: it has firmware 2.2.0-\xC3\xA9");
}

TEST_F(QuorvelFleetUpgrade, DevicesSharingAnAddressAreNotUpgradedAndTheOthersAre) {
    Plan(6);
    // Device 4 holds device 3's address too: an upload to it reaches either.
    devices_[4].ip = devices_[3].ip;
    Start();
    const std::string refusal = "127.0.0.14 is answered by 2 devices: not upgraded";

    const ChildResult result = Quorvel({"--all", image_});
    EXPECT_EQ(result.exitStatus, 9) << result.err;
    auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    // Devices 3 and 4 fail and the four others are upgraded: a shared address does not stop the
    // rest of the run.
    EXPECT_EQ(lines.back(), "4 upgraded, 0 skipped, 2 failed");
    const auto shared = {Outcome(Mac(devices_[3]), "127.0.0.14", refusal),
                         Outcome(Mac(devices_[4]), "127.0.0.14", refusal)};
    EXPECT_THAT(Lines(result.err), UnorderedElementsAreArray(shared));
    const auto body = Body();
    for (const std::size_t i : {0, 1, 2, 5})
        EXPECT_EQ(BodyOf(i), body) << i;
    EXPECT_FALSE(BodyOf(3));
    EXPECT_FALSE(BodyOf(4));
    // Four connections, none of them to the shared address.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 4u);

    // Named, in the report: SHARED_ADDRESS, and the device beside them goes on.
    const ChildResult json = Quorvel({Mac(devices_[4]), Mac(devices_[5]), image_, "--json"});
    // Naming only device 4 still catches the sharing, because the search hears two answers from
    // .14.
    EXPECT_EQ(json.exitStatus, 9) << json.err;
    const auto report = WithoutJobKeys(nlohmann::json::parse(json.out));
    const auto bodyBytes = static_cast<std::int64_t>(Body().size());
    // The SHARED_ADDRESS entry is marked not contacted, with 0 bytes sent. It still carries
    // body_bytes, the size of the body that would have gone.
    EXPECT_EQ(report, (nlohmann::json{{{"mac", Mac(devices_[4])},
                                       {"ip", "127.0.0.14"},
                                       {"result", "SHARED_ADDRESS"},
                                       {"message", refusal},
                                       {"confirmed", false},
                                       {"contacted", false},
                                       {"body_bytes_sent", 0},
                                       {"body_bytes", bodyBytes}},
                                      {{"mac", Mac(devices_[5])},
                                       {"ip", Ip(devices_[5])},
                                       {"result", "DEV_OK"},
                                       {"message", "Firmware upgrade successful!"},
                                       {"confirmed", true},
                                       {"contacted", true},
                                       {"body_bytes_sent", bodyBytes},
                                       {"body_bytes", bodyBytes}}}));
    EXPECT_FALSE(BodyOf(4));

    // The single upgrade refuses it the same way, sending nothing.
    const auto connections = fleet_->Get().Uploads().Stats().connections;
    const ChildResult one = Quorvel({Mac(devices_[3]), image_});
    EXPECT_EQ(one.exitStatus, 9);
    // Without --json, the single-device form prints only the refusal on stderr and nothing on
    // stdout.
    EXPECT_EQ(one.err, refusal + "\n");
    EXPECT_THAT(one.out, IsEmpty());
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, connections);
    EXPECT_FALSE(BodyOf(3));
}

TEST_F(QuorvelFleetUpgrade, AnAddressTwoDevicesAnswerAtIsRefusedAndNeitherGetsAnything) {
    Plan(3);
    // Devices 0 and 1 both at .11. The target here is named by address, not by MAC.
    devices_[1].ip = devices_[0].ip;
    Start();
    const std::string refusal = "127.0.0.11 is answered by 2 devices: not upgraded";

    const ChildResult one = Quorvel({"127.0.0.11", image_});
    EXPECT_EQ(one.exitStatus, 9) << one.err;
    EXPECT_EQ(one.err, refusal + "\n");
    EXPECT_THAT(one.out, IsEmpty());

    const ChildResult json = Quorvel({"127.0.0.11", image_, "--json"});
    EXPECT_EQ(json.exitStatus, 9) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    // One entry for the one address named, not one per device answering there.
    ASSERT_EQ(report.size(), 1u) << json.out;
    EXPECT_EQ(report[0]["ip"], "127.0.0.11");
    EXPECT_EQ(report[0]["result"], "SHARED_ADDRESS");
    EXPECT_EQ(report[0]["message"], refusal);

    EXPECT_FALSE(BodyOf(0));
    EXPECT_FALSE(BodyOf(1));
    // No connection in either run: the refusal comes before any upload.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, ADeviceIsUpgradedWhereItAnswersNotWhereItsRecordSays) {
    // Device 1 lives at .12; its record says .99, where nobody is.
    Plan(2);
    // Device 1 answers from .12, its real address, while the record in its reply claims .99.
    devices_[1].faults.recordIp = Ipv4Bytes{127, 0, 0, 99};
    Start();
    // Parallel 2 for two targets. The report follows command-line order, so .12 comes first and
    // .99 second.
    const ChildResult result = Quorvel({"127.0.0.12", "127.0.0.99", image_, "--json"}, "2");
    EXPECT_EQ(result.exitStatus, 9) << result.err;
    // The tool warns and uses the address the reply came from, not the one in the record.
    EXPECT_THAT(result.err, HasSubstr("Warning: " + Mac(devices_[1]) +
                                      " answers from 127.0.0.12, but its record gives "
                                      "127.0.0.99; it is reached at 127.0.0.12\n"));
    const auto report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report.size(), 2u) << result.out;
    EXPECT_EQ(report[0]["mac"], Mac(devices_[1]));
    EXPECT_EQ(report[0]["ip"], "127.0.0.12");
    EXPECT_EQ(report[0]["result"], "DEV_OK");
    // Nobody answers at .99, so its entry has no MAC.
    EXPECT_TRUE(report[1]["mac"].is_null());
    EXPECT_EQ(report[1]["ip"], "127.0.0.99");
    EXPECT_EQ(report[1]["result"], "DEV_NO_ANSWER");
    // One upload, the body to the device at .12; nothing else.
    EXPECT_EQ(BodyOf(1), Body());
    EXPECT_FALSE(BodyOf(0));
    // A single connection, to .12. Nothing is sent to .99.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 1u);
}

TEST_F(QuorvelFleetUpgrade, ADryRunSaysWhatTheUpgradeWouldDoAndSendsNothing) {
    Plan(5);
    devices_[0].password = "pw";
    devices_[1].firmware = "2.3.0";
    // Two devices at one address: an upload there could reach either.
    devices_[4].ip = devices_[3].ip;
    Start();
    const std::string pw = passwordFile_.string();
    // The upgrade's arguments, shared by the dry run and the real run so that both decide from the
    // same options. The password file covers device 0.
    const std::vector<std::string> all{
        "--all", image_, "--skip-firmware", "2.3.0", "--json", "--password-file", pw};
    std::vector<std::string> dryArgs = all;
    dryArgs.push_back("--dry-run");
    const ChildResult dry = Quorvel(dryArgs);
    // The shared address fails, as in the upgrade.
    EXPECT_EQ(dry.exitStatus, 9) << dry.err;
    // Keyed by MAC so the real run can be matched against it later without relying on order.
    std::map<std::string, nlohmann::json> foreseen;
    for (const auto& entry : nlohmann::json::parse(dry.out))
        foreseen[entry["mac"]] = entry;
    ASSERT_EQ(foreseen.size(), 5u) << dry.out;
    const std::string refusal = "127.0.0.14 is answered by 2 devices: not upgraded";
    // A device that would be upgraded is reported as not contacted, with 0 bytes sent, but
    // body_bytes is the full size.
    EXPECT_EQ(WithoutJobKeys(foreseen[Mac(devices_[0])]),
              (nlohmann::json{{"mac", Mac(devices_[0])},
                              {"ip", Ip(devices_[0])},
                              {"result", "WOULD_UPGRADE"},
                              {"message", "Would be upgraded."},
                              {"confirmed", false},
                              {"contacted", false},
                              {"body_bytes_sent", 0},
                              {"body_bytes", Body().size()}}));
    EXPECT_EQ(foreseen[Mac(devices_[1])]["result"], "SKIPPED");
    EXPECT_EQ(foreseen[Mac(devices_[2])]["result"], "WOULD_UPGRADE");
    for (const std::size_t i : {3, 4}) {
        EXPECT_EQ(foreseen[Mac(devices_[i])]["result"], "SHARED_ADDRESS");
        EXPECT_EQ(foreseen[Mac(devices_[i])]["message"], refusal);
    }
    // As in a real upgrade, stderr lists only the refusals.
    EXPECT_THAT(Lines(dry.err), UnorderedElementsAreArray({Outcome(devices_[3], refusal),
                                                           Outcome(devices_[4], refusal)}));
    // The dry run opened no upload connection.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);

    // Without --json: a line per device, then what the upgrade would come to.
    dryArgs.erase(std::ranges::find(dryArgs, "--json"));
    // Text run with --json removed: the same decisions, printed as outcome lines and a dry-run
    // summary.
    const ChildResult text = Quorvel(dryArgs);
    EXPECT_EQ(text.exitStatus, 9) << text.err;
    auto lines = Lines(text.out);
    ASSERT_FALSE(lines.empty());
    // Devices 0 and 2 would be upgraded, device 1 is skipped, and devices 3 and 4 fail on the
    // shared address.
    EXPECT_EQ(lines.back(), "Dry run, nothing sent: 2 would be upgraded, 1 skipped, 2 failed");
    lines.pop_back();
    EXPECT_THAT(lines, UnorderedElementsAreArray({
                           Outcome(devices_[0], "Would be upgraded."),
                           Outcome(devices_[1], "Skipped: it has firmware 2.3.0"),
                           Outcome(devices_[2], "Would be upgraded."),
                           Outcome(devices_[3], refusal),
                           Outcome(devices_[4], refusal),
                       }));
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
    // After both dry runs, no device holds a body.
    for (std::size_t i = 0; i < devices_.size(); ++i)
        EXPECT_FALSE(BodyOf(i)) << i;

    // The upgrade then does what the dry run said: the same keys for each
    // device, DEV_OK where it said WOULD_UPGRADE, the rest as it said (a
    // dry run ends no device, so it gives no time).
    const ChildResult real = Quorvel(all);
    EXPECT_EQ(real.exitStatus, 9) << real.err;
    const auto report = nlohmann::json::parse(real.out);
    ASSERT_EQ(report.size(), foreseen.size()) << real.out;
    // Key names of a parsed object. Parsed objects keep their keys sorted, so this compares which
    // keys are present, not their order.
    const auto keys = [](const nlohmann::json& object) {
        std::vector<std::string> names;
        for (const auto& item : object.items())
            names.push_back(item.key());
        return names;
    };
    // Each real entry is matched with what the dry run said for the same MAC.
    for (const auto& entry : report) {
        const nlohmann::json& expected = foreseen[entry["mac"]];
        if (expected["result"] == "WOULD_UPGRADE") {
            EXPECT_EQ(keys(entry), keys(expected));
            EXPECT_EQ(entry["result"], "DEV_OK") << entry;
        } else {
            // For the other devices the real entry must equal the dry one in every key except
            // time, which the real run fills in and the dry run left null.
            nlohmann::json timed = expected;
            timed["time"] = entry["time"];
            EXPECT_EQ(entry, timed);
            EXPECT_TRUE(expected["time"].is_null()) << expected;
        }
    }
    EXPECT_EQ(BodyOf(0), Body());
    EXPECT_EQ(BodyOf(2), Body());
    // Two uploads, to devices 0 and 2: exactly the ones that were WOULD_UPGRADE.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 2u);
}

TEST_F(QuorvelFleetUpgrade, ADryRunRefusesWhatTheUpgradeRefusesBeforeSending) {
    Plan(2);
    devices_[0].password = "pw";
    Start();
    // Each case gives the arguments, the expected exit status and the exact stderr.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             // A password that cannot be had: no file, no map line, no terminal.
             {{"--all", image_},
              64,
              "These devices have a password and standard input is no terminal to ask for it: " +
                  Mac(devices_[0]) +
                  "; give them with --password-file FILE or --password-map FILE\n"},
             {{Mac(devices_[1]), "/nonexistent.hex"},
              4,
              "File does not exist!\n/nonexistent.hex: No such file or directory\n"},
         }) {
        std::vector<std::string> args = c.args;
        // Both flags are added to every case, so the refusal must also happen in dry-run mode,
        // with nothing on stdout.
        args.insert(args.end(), {"--json", "--dry-run"});
        const ChildResult result = Quorvel(args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_THAT(result.out, IsEmpty());
    }
    // A device without a password needs none; an address nobody holds fails.
    const ChildResult named =
        Quorvel({Mac(devices_[1]), "127.0.0.30", image_, "--json", "--dry-run"});
    // Status 9 because the unknown address fails even in a dry run. Device 1 has no password, so
    // no password source is needed.
    EXPECT_EQ(named.exitStatus, 9) << named.err;
    const auto report = nlohmann::json::parse(named.out);
    ASSERT_EQ(report.size(), 2u) << named.out;
    EXPECT_EQ(report[0]["result"], "WOULD_UPGRADE");
    // An address where nobody answers gets DEV_NO_ANSWER and a null MAC, as in a real run.
    EXPECT_EQ(WithoutJobKeys(report[1]),
              (nlohmann::json{{"mac", nullptr},
                              {"ip", "127.0.0.30"},
                              {"result", "DEV_NO_ANSWER"},
                              {"message", "Device not found or no power!"},
                              {"confirmed", false},
                              {"contacted", false},
                              {"body_bytes_sent", 0},
                              {"body_bytes", Body().size()}}));
    // On a terminal a dry run asks for no password: the upgrade would.
    std::vector<std::string> args{"upgrade",   Mac(devices_[0]), image_,
                                  "--dry-run", "--seconds",      "1"};
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());
    // Nothing is typed at the terminal. A status of 0 together with no prompt in the output shows
    // that the dry run never asked for device 0's password.
    const PtyResult typed = RunOnPty(QuorvelBinary(), args, {}, [](PtySession&) {});
    EXPECT_EQ(typed.exitStatus, 0) << typed.output;
    EXPECT_THAT(typed.output, Not(HasSubstr("Password of")));
    EXPECT_THAT(typed.output, HasSubstr("Would be upgraded."));
    // Text form of a one-device dry run: exactly one outcome line and the summary.
    const ChildResult one = Quorvel({Mac(devices_[1]), image_, "--dry-run"});
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(one.out, Outcome(devices_[1], "Would be upgraded.") +
                           "\nDry run, nothing sent: 1 would be upgraded, 0 skipped, 0 failed\n");
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, AFleetLargerThanTheListIsReachedWhole) {
    // 1100 devices, more than the 1024 entries the tool's list keeps, as its message says: 1100 -
    // 1024 = 76 are left for a second search.
    Plan(1100);
    // Spread, so that the receive queue holds them whatever the host's limits.
    replyDelayMs_ = 500;
    Start();
    // Every device on the firmware skipped: each is reached, nothing is uploaded.
    const std::string skip = devices_[0].firmware;
    const ChildResult all = Quorvel({"--all", image_, "--skip-firmware", skip, "--json"});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(all.err,
              "More devices answered than the list holds (1024 kept, 76 more): searching again "
              "without the devices found\n");
    std::set<std::string> skipped;
    for (const auto& entry : nlohmann::json::parse(all.out)) {
        EXPECT_EQ(entry["result"], "SKIPPED") << entry;
        skipped.insert(entry["mac"].get<std::string>());
    }
    // 1100 distinct MACs, so across both searches every device was reported and none was reported
    // twice.
    EXPECT_EQ(skipped.size(), 1100u);

    // Named by MAC address, those beyond the first list are found the same way.
    std::vector<std::string> args;
    // Named in the reverse of generation order. All 1100 are still found and skipped.
    for (auto device = devices_.rbegin(); device != devices_.rend(); ++device)
        args.push_back(Mac(*device));
    args.insert(args.end(), {image_, "--skip-firmware", skip});
    const ChildResult named = Quorvel(args);
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(Lines(named.out).back(), "0 upgraded, 1100 skipped, 0 failed");
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, DevicesLeftBeyondAFullListAreCountedAndFailTheJob) {
    Plan(1100);
    replyDelayMs_ = 500;
    Start();
    const std::string skip = devices_[0].firmware;
    const std::string warning =
        "More devices answered than the list holds: 1024 kept, 76 more answered\n";
    const std::string notReached =
        "Not reached: more devices answered than the list holds (1024 kept)";

    const ChildResult json =
        Quorvel({"--all", image_, "--skip-firmware", skip, "--rounds", "1", "--json"});
    // --rounds 1 allows only one search, so the 76 devices beyond the list are never reached. The
    // job ends with status 9 even though no upload failed.
    EXPECT_EQ(json.exitStatus, 9) << json.err;
    EXPECT_THAT(json.err, testing::StartsWith(warning));
    const auto report = nlohmann::json::parse(json.out);
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), 1100u);
    std::set<std::string> beyond;
    for (const auto& entry : report) {
        // The 1024 kept devices are skipped, and every other entry must be LIST_FULL.
        if (entry["result"] == "SKIPPED")
            continue;
        EXPECT_EQ(entry["result"], "LIST_FULL") << entry;
        EXPECT_EQ(entry["message"], notReached);
        EXPECT_EQ(entry["confirmed"], false);
        const auto mac = entry["mac"].get<std::string>();
        beyond.insert(mac);
        // ranges::find with Mac as the projection compares the MAC text with each device's own.
        const auto device = std::ranges::find(devices_, mac, Mac);
        ASSERT_NE(device, devices_.end()) << mac;
        EXPECT_EQ(entry["ip"], Ip(*device));
        // Each one's line on stderr too.
        EXPECT_THAT(json.err, HasSubstr(Outcome(*device, notReached) + "\n"));
    }
    // Exactly 1100 - 1024 = 76 devices were not reached.
    EXPECT_EQ(beyond.size(), 76u);

    const ChildResult text = Quorvel({"--all", image_, "--skip-firmware", skip, "--rounds", "1"});
    EXPECT_EQ(text.exitStatus, 9) << text.err;
    EXPECT_THAT(text.err, testing::StartsWith(warning));
    // Text summary: the not-reached devices get a count of their own, apart from failed.
    EXPECT_EQ(Lines(text.out).back(),
              "0 upgraded, 1024 skipped, 0 failed, 76 not reached (the list was full)");
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, ADryRunSaysWhichDevicesAFullListWouldLeaveOut) {
    Plan(1100);
    replyDelayMs_ = 500;
    Start();
    const ChildResult dry = Quorvel({"--all", image_, "--rounds", "1", "--dry-run"});
    EXPECT_EQ(dry.exitStatus, 9) << dry.err;
    const auto lines = Lines(dry.out);
    // 1100 outcome lines plus one summary.
    ASSERT_EQ(lines.size(), 1101u) << dry.err;
    EXPECT_EQ(lines.back(),
              "Dry run, nothing sent: 1024 would be upgraded, 0 skipped, 0 failed, "
              "76 not reached (the list was full)");
    // The 76 devices beyond the list each get a not-reached line in the dry run too.
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [](const std::string& line) {
                                        return line.ends_with(
                                            "  Not reached: more devices answered than the list "
                                            "holds (1024 kept)");
                                    }),
              76);
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, SilentAddressesAreAskedAtOnce) {
    Plan(1);
    Start();
    // Addresses .21 to .24 hold no device; the one planned device is at .11.
    const std::vector<std::string> silent{"127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24"};
    std::vector<std::string> args{"upgrade"};
    args.insert(args.end(), silent.begin(), silent.end());
    // --parallel 4 is given here directly, so all four addresses may be looked up together.
    args.insert(args.end(), {image_, "--json", "--parallel", "4"});
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());

    // start is taken before launch, so the 20 s polling limit also covers the program's start-up.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess tool(QuorvelBinary(), args);
    ASSERT_TRUE(tool.Started()) << tool.StartError();
    // Every address is asked well before the first one's 5 s are up: one
    // after another, the second would be asked only then. Timed from the
    // first question, so that a slow start of the program does not count.
    const auto received = [&] { return fleet_->Get().Stats().datagramsReceived; };
    std::optional<std::chrono::steady_clock::time_point> firstAsked;
    while (received() < silent.size() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (!firstAsked && received() > 0)
            firstAsked = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(received(), silent.size());
    const auto allAsked = std::chrono::steady_clock::now();
    // If all four arrived before any poll saw the first, firstAsked stays empty and value_or makes
    // the span zero.
    EXPECT_LT(allAsked - firstAsked.value_or(allAsked), std::chrono::seconds(4));

    EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 9) << tool.Err();
    // Under 12 s from launch. Four 5 s waits one after another would take 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    // find returns 0 only when this text opens stderr.
    EXPECT_EQ(tool.Err().find("Looking for 4 devices by address...\n"), 0u) << tool.Err();
    const auto report = nlohmann::json::parse(tool.Out());
    ASSERT_EQ(report.size(), silent.size());
    // Report entries follow the order in which the addresses were named.
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_EQ(report[i]["ip"], silent[i]);
        EXPECT_EQ(report[i]["result"], "DEV_NO_ANSWER");
    }
}

TEST_F(QuorvelFleetUpgrade, AJsonReportStoppedDuringTheSearchIsStillWritten) {
    Plan(2);
    Start();
    // --seconds 600 keeps the tool searching far longer than the test waits, so the signal arrives
    // during the search.
    std::vector<std::string> args{
        "upgrade", Mac(devices_[0]), Mac(devices_[1]), image_, "--json", "--seconds", "600"};
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());
    ChildProcess tool(QuorvelBinary(), args);
    ASSERT_TRUE(tool.Started()) << tool.StartError();
    const auto start = std::chrono::steady_clock::now();
    // Waits up to 10 s for the first datagram, the sign that the search has begun.
    while (fleet_->Get().Stats().datagramsReceived == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(fleet_->Get().Stats().datagramsReceived, 0u);
    tool.Signal(SIGINT);

    // After SIGINT the tool must end within 10 s with status 130 and still write the whole JSON
    // report.
    EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 130) << tool.Err();
    EXPECT_THAT(tool.Err(), testing::EndsWith("Upgrade stopped.\n"));
    // Found or not yet, each device named is in it, none of them tried.
    const auto report = nlohmann::json::parse(tool.Out());
    ASSERT_EQ(report.size(), 2u) << tool.Out();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report[i]["mac"], Mac(devices_[i]));
        EXPECT_EQ(report[i]["result"], "DEV_STOPPED");
        EXPECT_EQ(report[i]["message"], "Upgrade stopped.");
        EXPECT_EQ(report[i]["contacted"], false);
        EXPECT_EQ(report[i]["body_bytes_sent"], 0);
        EXPECT_EQ(report[i]["body_bytes"], Body().size());
    }
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, WithoutSearchTheAddressesGetTheImageStraight) {
    Plan(2);
    Start();
    const ChildResult result =
        Quorvel({"--no-search", Ip(devices_[0]), Ip(devices_[1]), image_, "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Nothing was asked of the devices, so their MAC addresses are not known.
    const auto report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report.size(), 2u);
    // Without a search nothing supplies a MAC, name or version, so all three are null. The upload
    // is still confirmed.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report[i]["name"], nullptr);
        EXPECT_EQ(report[i]["version"], nullptr);
        EXPECT_EQ(WithoutJobKeys(report[i]),
                  (nlohmann::json{{"mac", nullptr},
                                  {"ip", Ip(devices_[i])},
                                  {"result", "DEV_OK"},
                                  {"message", "Firmware upgrade successful!"},
                                  {"confirmed", true},
                                  {"contacted", true},
                                  {"body_bytes_sent", Body().size()},
                                  {"body_bytes", Body().size()}}));
        EXPECT_EQ(BodyOf(i), Body()) << i;
    }
    // The simulator received no datagram: --no-search leaves out the search entirely.
    EXPECT_EQ(fleet_->Get().Stats().datagramsReceived, 0u);
}

TEST_F(QuorvelFleetUpgrade, WhatCannotGoRightIsRefusedBeforeAnyUpload) {
    Plan(2);
    devices_[0].password = "pw";
    Start();
    const auto badMap = scratch_.WriteFile("bad-map", "# ok\n" + Mac(devices_[0]) + "\n");
    // Only a comment line: the map parses but gives no device a password.
    const auto emptyMap = scratch_.WriteFile("empty-map", "# rack 1: to do\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             // The device with a password: no file, no map line, no terminal.
             {{Mac(devices_[0]), Mac(devices_[1]), image_},
              64,
              "These devices have a password and standard input is no terminal to ask for it: " +
                  Mac(devices_[0]) +
                  "; give them with --password-file FILE or --password-map FILE\n"},
             {{Mac(devices_[0]), Mac(devices_[1]), image_, "--password-map", badMap.string()},
              64,
              "The password map " + badMap.string() +
                  " is malformed: line 2: no password follows the MAC address\n"},
             {{Mac(devices_[0]), Mac(devices_[1]), image_, "--password-map", emptyMap.string()},
              64,
              "The password map " + emptyMap.string() +
                  " gives no device a password: it needs a line \"MAC password\" for each "
                  "device\n"},
             {{Mac(devices_[0]), "not-a-device", image_},
              64,
              "Invalid MAC address [not-a-device]\n"},
             {{"--all", Mac(devices_[0]), image_},
              64,
              "Give either DEVICE... or --all, not both\n"},
             {{Mac(devices_[0]), Mac(devices_[1]), "/nonexistent.hex"},
              4,
              "File does not exist!\n/nonexistent.hex: No such file or directory\n"},
         }) {
        const ChildResult result = Quorvel(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.args[1] << result.err;
        EXPECT_EQ(result.err, c.err);
        // Every refusal comes before anything is written to stdout.
        EXPECT_THAT(result.out, IsEmpty());
    }
    // --no-search takes neither a map nor a search's options.
    EXPECT_EQ(Quorvel({"--no-search", Ip(devices_[1]), image_, "--all"}).exitStatus, 64);
    // None of the refused runs opened an upload connection.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, AMapOthersCanReadIsUsedWithAWarning) {
    Plan(2);
    devices_[0].password = "pw";
    devices_[1].password = "other";
    Start();
    // Mode 0644 lets group and others read the map. The tool still uses it, but warns.
    const auto map =
        scratch_.WriteFile("map", Mac(devices_[0]) + " pw\n" + Mac(devices_[1]) + " other\n", 0644);
    const ChildResult result =
        Quorvel({Mac(devices_[0]), Mac(devices_[1]), image_, "--password-map", map.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // stderr holds only the warning, which suggests chmod 600 on the same path.
    EXPECT_EQ(result.err, "Warning: the password map " + map.string() +
                              " can be read by other users; restrict it with 'chmod 600 " +
                              map.string() + "'\n");
    EXPECT_EQ(BodyOf(0), Body());
    EXPECT_EQ(BodyOf(1), Body());
}

TEST_F(QuorvelFleetUpgrade, TheMapOrThePasswordComesOnStandardInputWithADash) {
    Plan(3);
    devices_[0].password = "pw";
    devices_[1].password = "other";
    Start();
    // Device 2 has no password and no line in the map. The comment line is allowed.
    const std::string map =
        "# handed over by a program\n" + Mac(devices_[0]) + " pw\n" + Mac(devices_[1]) + " other\n";
    // The map is passed as Quorvel's input, so it arrives through a pipe on standard input.
    const ChildResult result =
        Quorvel({"--all", image_, "--json", "--password-map", "-"}, "3", map);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // A pipe's mode bits say nothing of who else can read the map.
    EXPECT_THAT(result.err, IsEmpty());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(BodyOf(i), Body()) << i;

    // Password file read from standard input for device 0 alone. This adds one connection,
    // bringing the total to 4.
    const ChildResult one =
        Quorvel({Mac(devices_[0]), image_, "--json", "--password-file", "-"}, "3", "pw\n");
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 4u);

    // Standard input can give one of them, and a map it gives is checked as a file's is.
    const std::vector<std::string> both{"--all",           image_, "--password-map", "-",
                                        "--password-file", "-"};
    // Both options reading "-" is refused before any upload.
    const ChildResult twice = Quorvel(both, "3", map);
    EXPECT_EQ(twice.exitStatus, 64);
    EXPECT_EQ(twice.err,
              "--password-file - and --password-map - cannot both read standard input\n");
    // A MAC with no password on standard input fails as it would in a file. The message names
    // standard input instead of a path.
    const ChildResult malformed =
        Quorvel({"--all", image_, "--password-map", "-"}, "3", Mac(devices_[0]) + "\n");
    EXPECT_EQ(malformed.exitStatus, 64);
    EXPECT_EQ(malformed.err,
              "The password map on standard input is malformed: line 1: no "
              "password follows the MAC address\n");
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 4u);
}

TEST_F(QuorvelFleetUpgrade, OnATerminalEveryPasswordIsAskedFirstThenALinePerUpload) {
    Plan(3);
    devices_[0].password = "pw";
    devices_[2].password = "third";
    Start();
    std::vector<std::string> args{"upgrade",
                                  Mac(devices_[0]),
                                  Mac(devices_[1]),
                                  Mac(devices_[2]),
                                  image_,
                                  "--parallel",
                                  "3",
                                  "--seconds",
                                  "1"};
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());
    // Session script: wait for device 0's prompt, check that typing is not echoed, and type the
    // password. Then do the same for device 2. Device 1 has no password, so its MAC must not
    // appear before the second prompt.
    const PtyResult result = RunOnPty(QuorvelBinary(), args, {}, [&](PtySession& session) {
        ASSERT_TRUE(session.WaitFor("Password of " + Mac(devices_[0]) + ": "));
        EXPECT_FALSE(session.Echoes());
        session.Type("pw\n");
        // The device without a password is not asked for.
        ASSERT_TRUE(session.WaitFor("Password of " + Mac(devices_[2]) + ": "));
        EXPECT_THAT(session.Output(), Not(HasSubstr(Mac(devices_[1]))));
        session.Type("third\n");
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Both prompts come before the first progress line.
    const auto secondPrompt = result.output.find("Password of " + Mac(devices_[2]));
    // The first "[" in the output is taken as the start of the first progress line.
    const auto firstBar = result.output.find("[");
    ASSERT_NE(firstBar, std::string::npos) << result.output;
    EXPECT_LT(secondPrompt, firstBar);
    // The running lines are redrawn in place: the cursor moves back up over them.
    EXPECT_THAT(result.output, HasSubstr("\x1b[2K"));
    EXPECT_THAT(result.output, testing::ContainsRegex("\x1b\\[[1-3]A"));
    EXPECT_THAT(result.output, HasSubstr("3 upgraded, 0 skipped, 0 failed"));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(BodyOf(i), Body()) << i;

    // A map is never typed at the terminal, where it would show.
    args.insert(args.end(), {"--password-map", "-"});
    // The same arguments plus --password-map - on a terminal: refused with status 64 and a message
    // naming the terminal.
    const PtyResult typed = RunOnPty(QuorvelBinary(), args, {}, [](PtySession&) {});
    EXPECT_EQ(typed.exitStatus, 64) << typed.output;
    EXPECT_THAT(typed.output, HasSubstr("--password-map -: standard input is a terminal"));
    // Three connections, all from the first session.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 3u);
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

// Devices that restart after the body: the first comes back with the image,
// the second falls back to the version it had, the third never comes back,
// the fourth comes back with the image at another address.
TEST_F(QuorvelFleetUpgrade, ExpectVersionVerifiesEachDeviceAndARetryTakesOnlyThoseThatFailed) {
    Plan(4);
    // Devices that take a body report 2.3.0 afterwards unless a fault below says otherwise. Before
    // the upload every generated device reports 2.2.0.
    firmwareAfterUpload_ = "2.3.0";
    for (DeviceConfig& device : devices_)
        device.faults.restartAfterUploadMs = 1500;
    devices_[1].faults.fallbackAfterUpload = true;
    devices_[2].faults.neverBackAfterUpload = true;
    devices_[3].faults.movedAfterUpload = true;
    Start();
    // Created empty now, then filled below with the first run's JSON for --retry.
    const std::string report = scratch_.WriteFile("report.json", "").string();
    const ChildResult first = Quorvel(
        {"--all", image_, "--expect-version", "2.3.0", "--verify-timeout", "6", "--json"}, "4");
    EXPECT_EQ(first.exitStatus, 9) << first.err;
    const auto json = nlohmann::json::parse(first.out);
    ASSERT_EQ(json.size(), 4u);
    // Expected outcome per device in report order. versionAfter and ipAfter are null for the
    // device that never came back. Device 3's ip_after is the address it moved to.
    const struct {
        const char* result;
        const char* message;
        nlohmann::json versionAfter;
        nlohmann::json ipAfter;
    } expected[] = {
        {"VERIFIED", "Upgraded and verified: now runs 2.3.0", "2.3.0", Ip(devices_[0])},
        {"OTHER_VERSION", "Not verified: took the image but reports 2.2.0, not 2.3.0, after 6 s",
         "2.2.0", Ip(devices_[1])},
        {"NOT_BACK", "Not verified: took the image but did not come back within 6 s", nullptr,
         nullptr},
        {"VERIFIED", "Upgraded and verified: now runs 2.3.0", "2.3.0",
         FormatIpv4(MovedAfterUploadAddress(devices_[3].ip))},
    };
    // All four received the whole body. With no --waves given, all are in wave 1.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(json[i]["mac"], Mac(devices_[i]));
        EXPECT_EQ(json[i]["result"], expected[i].result);
        EXPECT_EQ(json[i]["message"], expected[i].message);
        EXPECT_EQ(json[i]["version"], "2.2.0");
        EXPECT_EQ(json[i]["version_after"], expected[i].versionAfter);
        EXPECT_EQ(json[i]["ip_after"], expected[i].ipAfter);
        EXPECT_EQ(json[i]["expected_version"], "2.3.0");
        EXPECT_EQ(json[i]["wave"], 1);
        EXPECT_EQ(BodyOf(i), Body());
    }
    // Failures on stderr, in the tool's words.
    EXPECT_THAT(first.err, HasSubstr(Outcome(devices_[2], expected[2].message)));
    // The first report becomes the input of --retry.
    std::ofstream(report) << first.out;

    // Run again, the devices at the version expected are left alone.
    const ChildResult again =
        Quorvel({"--all", image_, "--expect-version", "2.3.0", "--verify-timeout", "6"});
    // Devices 0 and 3 now run 2.3.0 and are skipped. Device 1 takes the image again and again
    // reports 2.2.0. Device 2 never came back, so the search does not list it.
    EXPECT_EQ(again.exitStatus, 9) << again.err;
    EXPECT_THAT(again.out, HasSubstr(Outcome(devices_[0], "Skipped: it has firmware 2.3.0")));
    // Only the start is matched, since more text may follow the counts.
    EXPECT_THAT(Lines(again.out).back(),
                testing::StartsWith("0 verified, 2 skipped, 1 failed (1 reported another "
                                    "version, 0 did not come back, 0 other)"));

    // The retry goes to the two that failed the first time, and only to them.
    const auto connections = fleet_->Get().Uploads().Stats().connections;
    // --retry reads the saved report and takes only the devices that failed in it, here 1 and 2,
    // in that report's order.
    const ChildResult retry = Quorvel({image_, "--retry", report, "--expect-version", "2.3.0",
                                       "--verify-timeout", "6", "--json"});
    EXPECT_EQ(retry.exitStatus, 9) << retry.err;
    const auto retried = nlohmann::json::parse(retry.out);
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[0]["mac"], Mac(devices_[1]));
    EXPECT_EQ(retried[0]["result"], "OTHER_VERSION");
    // The device that never came back is not found.
    EXPECT_EQ(retried[1]["mac"], Mac(devices_[2]));
    EXPECT_EQ(retried[1]["result"], "DEV_NO_ANSWER");
    // Only device 1 gets an upload. Device 2 is not found, so no connection is made to it.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, connections + 1);
}

TEST_F(QuorvelFleetUpgrade, WavesStopWhenTheFirstDeviceFallsBackAndTouchNothingBeyond) {
    Plan(6);
    firmwareAfterUpload_ = "2.3.0";
    // Device 0 restarts after 500 ms and falls back, so it fails verification within the 3 s
    // timeout.
    devices_[0].faults.restartAfterUploadMs = 500;
    devices_[0].faults.fallbackAfterUpload = true;
    Start();
    const ChildResult result =
        Quorvel({Mac(devices_[0]), Mac(devices_[1]), Mac(devices_[2]), Mac(devices_[3]),
                 Mac(devices_[4]), Mac(devices_[5]), image_, "--expect-version", "2.3.0",
                 "--verify-timeout", "3", "--waves", "1,50%,100%"});
    EXPECT_EQ(result.exitStatus, 9) << result.err;
    // Wave 1 is a single device. With 1 of 1 failed and 0 allowed, the rollout stops.
    const std::string leftOut =
        "Left out: the rollout stopped in wave 1, where 1 of 1 "
        "failed (more than 0 allowed)";
    // Every device after device 0 is left out and got no body.
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_THAT(result.out, HasSubstr(Outcome(devices_[i], leftOut))) << i;
        EXPECT_FALSE(BodyOf(i)) << i;
    }
    EXPECT_EQ(Lines(result.out).back(),
              "0 verified, 0 skipped, 1 failed (1 reported another version, 0 did not come back, "
              "0 other), 5 left out");
    // Only device 0 was uploaded to.
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 1u);
}

TEST_F(QuorvelFleetUpgrade, ADryRunInWavesSaysEachDevicesWaveAndWhichWouldBeLeftOut) {
    Plan(5);
    // Device 1 already runs 2.3.0 and is skipped. That leaves four devices for the waves.
    devices_[1].firmware = "2.3.0";
    Start();
    std::vector<std::string> args;
    for (const DeviceConfig& device : devices_)
        args.push_back(Mac(device));
    // Waves of the four that go, the skipped one aside: the first, then up to
    // 75% of them (two more), and the fourth in no wave.
    args.insert(args.end(), {image_, "--expect-version", "2.3.0", "--waves", "1,75%", "--dry-run"});
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const ChildResult json = Quorvel(jsonArgs);
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    // Pairs of result and wave in report order. wave is null for the skipped and the left-out
    // device.
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    for (const auto& entry : nlohmann::json::parse(json.out))
        seen.emplace_back(entry.at("result").get<std::string>(), entry.at("wave"));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, nlohmann::json>>{{"WOULD_UPGRADE", 1},
                                                                         {"SKIPPED", nullptr},
                                                                         {"WOULD_UPGRADE", 2},
                                                                         {"WOULD_UPGRADE", 2},
                                                                         {"LEFT_OUT", nullptr}}));

    const ChildResult text = Quorvel(args);
    // A device left out of every wave does not make this dry run fail.
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    // In a dry run, a left-out device is described as being in no wave, not as part of a stopped
    // rollout.
    EXPECT_THAT(text.out, HasSubstr(Outcome(devices_[4], "Left out: in no wave of the rollout")));
    EXPECT_EQ(Lines(text.out).back(),
              "Dry run, nothing sent: 3 would be upgraded, 1 skipped, 0 failed, 1 left out");
    EXPECT_EQ(fleet_->Get().Uploads().Stats().connections, 0u);
}

TEST_F(QuorvelFleetUpgrade, CtrlCWhileDevicesAreAwaitedSaysWhichAreNotVerified) {
    Plan(2);
    // Neither device comes back after its body, so the tool keeps waiting for both until the
    // signal.
    for (DeviceConfig& device : devices_)
        device.faults.neverBackAfterUpload = true;
    Start();
    std::vector<std::string> args{"upgrade", "--all",     image_, "--expect-version",
                                  "2.3.0",   "--seconds", "1"};
    const auto options = FleetOptions();
    args.insert(args.end(), options.begin(), options.end());
    ChildProcess tool(QuorvelBinary(), args);
    ASSERT_TRUE(tool.Started()) << tool.StartError();
    // Both bodies taken, then a look for the devices has come.
    const auto start = std::chrono::steady_clock::now();
    // Polls a condition every 10 ms until it holds or 30 s have passed since start, then returns
    // whether it holds. Both waits share that one deadline.
    const auto waitFor = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return BodyOf(0) && BodyOf(1); }));
    // A datagram after this count shows the tool is looking for the restarted devices.
    const auto heard = fleet_->Get().Stats().datagramsReceived;
    ASSERT_TRUE(waitFor([&] { return fleet_->Get().Stats().datagramsReceived > heard; }));
    tool.Signal(SIGINT);

    // Status 130 within 10 s of SIGINT, as in the search case.
    EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 130) << tool.Err();
    const std::string notVerified =
        "Not verified: took the image, stopped before it reported 2.3.0";
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_THAT(tool.Out(), HasSubstr(Outcome(devices_[i], notVerified))) << i;
    // Both devices count as stopped after image bytes were sent, not as failed.
    EXPECT_THAT(tool.Out(), HasSubstr("0 verified, 0 skipped, 0 failed, 2 stopped (2 after image "
                                      "bytes were sent)"));
    EXPECT_THAT(tool.Err(), testing::EndsWith("Upgrade stopped.\n"));
}

}  // namespace
}  // namespace quorvel::test
