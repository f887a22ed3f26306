#include "simulator/sim_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "protocol/device_table.h"
#include "simulator/device_listing.h"
#include "simulator/simulator.h"
#include "simulator/virtual_device.h"

namespace quorvel {
namespace {

std::string Text(const auto& field) {
    return std::string(field.data());
}

TEST(SimConfigJson, ReadsEveryField) {
    const auto result = ParseDevicesJson(R"({"devices": [
        {"name": "Lab-1", "position": "Rack 2", "ports": 8, "mac": "00-1a-2B-3C-4D-01",
         "ip": "127.0.0.21", "firmware": "2.1.9", "password": "pw",
         "faults": {"silent": true}},
        {"mac": "00:1A:2B:3C:4D:02", "ip": "127.0.0.22"}
    ]})");
    ASSERT_TRUE(result.devices) << result.error;
    ASSERT_EQ(result.devices->size(), 2u);
    const DeviceConfig& lab = (*result.devices)[0];
    EXPECT_EQ(lab.name, "Lab-1");
    EXPECT_EQ(lab.position, "Rack 2");
    EXPECT_EQ(lab.ports, 8);
    EXPECT_EQ(MacToText(lab.mac), "00-1A-2B-3C-4D-01");
    EXPECT_EQ(lab.ip, (Ipv4Bytes{127, 0, 0, 21}));
    EXPECT_EQ(lab.firmware, "2.1.9");
    EXPECT_EQ(lab.password, "pw");
    EXPECT_EQ(lab.faults, (DeviceFaults{.silent = true}));

    // Only the address and MAC are required.
    const DeviceConfig& plain = (*result.devices)[1];
    EXPECT_EQ(plain.name, "Quorvel-2");
    EXPECT_EQ(plain.ports, 16);
    EXPECT_EQ(plain.firmware, "2.2.0");
    EXPECT_TRUE(plain.password.empty());
    EXPECT_EQ(plain.faults, DeviceFaults{});
}

TEST(SimConfigJson, TakesDevicesThatReportNoPorts) {
    for (const int ports : {0, -1, 1, 32}) {
        const auto result = ParseDevicesJson(R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", )"
                                             R"("ip": "127.0.0.21", "ports": )" +
                                             std::to_string(ports) + "}]}");
        ASSERT_TRUE(result.devices) << ports << ": " << result.error;
        EXPECT_EQ((*result.devices)[0].ports, ports);
    }
}

TEST(SimConfigJson, ErrorsNameTheDeviceAndTheField) {
    auto second = [](const std::string& fields) {
        return R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21"}, {)" + fields +
               "}]}";
    };
    const std::string ok = R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.22")";
    const struct {
        std::string json;
        std::string expected;  // a piece of the message
    } cases[] = {
        {second(R"("mac": "00-1A-2B-3C-4D", "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(R"("mac": "00-1A-2B-3C-4D-0G", "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(R"("mac": 5, "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(R"("ip": "127.0.0.22")"), "devices[1].mac is missing"},
        {second(R"("mac": "00-1A-2B-3C-4D-02")"), "devices[1].ip is missing"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.256")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "0.0.0.0")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.255")"), "devices[1].ip"},
        {second(ok + R"(, "ports": 33)"), "devices[1].ports"},
        {second(ok + R"(, "ports": "16")"), "devices[1].ports"},
        {second(ok + R"(, "ports": 16.5)"), "devices[1].ports"},
        {second(ok + R"(, "ports": -2)"), "devices[1].ports"},
        {second(ok + R"(, "ports": 1e2)"), "devices[1].ports"},
        {second(ok + R"(, "ports": 4294967312)"), "devices[1].ports"},  // 2^32 + 16
        {second(ok + R"(, "ports": 9223372036854775808)"), "devices[1].ports"},
        {second(ok + R"(, "ports": 18446744073709551615)"), "devices[1].ports"},
        {second(ok + R"(, "ports": 1e308)"), "devices[1].ports"},
        {second(ok + R"(, "ports": [16])"),
         "devices[1].ports must be a whole number from -1 to 32, got an array"},
        {second(ok + R"(, "ports": 1e400)"), "not valid JSON"},
        {second(ok + R"(, "ports": -1e400)"), "not valid JSON"},
        {second(R"("mac": ["00-1A-2B-3C-4D-02"], "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": {"a": 1})"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.22.1")"), "devices[1].ip"},
        // Four decimal numbers, as the utility takes them, and nothing else.
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.22")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "0x7f.0.0.22")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.022")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02", "ip": " 127.0.0.22")"), "devices[1].ip"},
        {second(R"("mac": "00-1A-2B-3C-4D-02-03", "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(R"("mac": "", "ip": "127.0.0.22")"), "devices[1].mac"},
        {second(ok + R"(, "password": ")" + std::string(33, 'x') + "\""), "devices[1].password"},
        {second(ok + R"(, "password": null)"), "devices[1].password"},
        {second(ok + R"(, "name": 7)"), "devices[1].name"},
        {second(ok + R"(, "pasword": "x")"), "devices[1]: unknown field \"pasword\""},
        {second(ok + R"(, "faults": {"mute": true})"), "devices[1].faults: unknown fault"},
        {second(ok + R"(, "faults": {"silent": 1})"), "devices[1].faults.silent"},
        {second(ok + R"(, "faults": {"record_ip": "x"})"), "devices[1].faults.record_ip"},
        {second(ok + R"(, "faults": {"delay_ms": -1})"), "devices[1].faults.delay_ms"},
        {R"({"devices": [{"mac": )", "not valid JSON"},
        {R"([])", "\"devices\""},
        {R"({"devices": {}})", "\"devices\" array"},
        {R"({"devices": [], "extra": 1})", "unknown top-level field \"extra\""},
        {R"({"devices": [5]})", "devices[0] must be an object"},
        {R"({"devices": [], "devices": 5})", "\"devices\" array"},
        {"", "not valid JSON"},
        {"{\"devices\": [{\"mac\": \"\xff\"}]}", "not valid JSON"},  // not UTF-8
        {R"({"devices": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "devices[0] must be an object"},
    };
    for (const auto& c : cases) {
        const auto result = ParseDevicesJson(c.json);
        EXPECT_FALSE(result.devices) << c.json;
        EXPECT_NE(result.error.find(c.expected), std::string::npos)
            << c.json << "\n  gave: " << result.error;
    }
}

TEST(SimConfigJson, FileErrorsNameTheFile) {
    const auto missing = LoadDevicesFile("/nonexistent/quorvel-sim.json");
    EXPECT_FALSE(missing.devices);
    EXPECT_NE(missing.error.find("/nonexistent/quorvel-sim.json"), std::string::npos);

    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvel-sim-config-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << R"({"devices": [{"mac": "zz", "ip": "127.0.0.21"}]})";
    const auto bad = LoadDevicesFile(path);
    std::filesystem::remove(path);
    EXPECT_FALSE(bad.devices);
    EXPECT_NE(bad.error.find(path.string()), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("devices[0].mac"), std::string::npos) << bad.error;
}

TEST(SimConfigJson, TextsAreSentAsTheLatin1BytesADeviceHolds) {
    const auto result = ParseDevicesJson(R"({"devices": [{"mac": "00-1A-2B-3C-4D-01",
        "ip": "127.0.0.21", "name": "Zürich", "position": "Salle à manger",
        "firmware": "2.2ß"}]})");
    ASSERT_TRUE(result.devices) << result.error;
    const DeviceRecord record = MakeDeviceRecord(result.devices->front());
    const std::vector<std::uint8_t> name(record.ServerName.begin(), record.ServerName.begin() + 7);
    EXPECT_EQ(name, (std::vector<std::uint8_t>{0x5A, 0xFC, 0x72, 0x69, 0x63, 0x68, 0x00}));
    EXPECT_EQ(Text(record.ServerPosition), "Salle \xe0 manger");
    EXPECT_EQ(Text(record.FirmwareVersion), "2.2\xdf");

    // A field holds 19 letters, not 19 bytes of UTF-8.
    const std::string letters = "ÄÖÜäöüßéèêàáâçñøåæë";
    const auto cut = ParseDevicesJson(R"({"devices": [{"mac": "00-1A-2B-3C-4D-01",
        "ip": "127.0.0.21", "name": ")" +
                                      letters + "xyz\"}]}");
    ASSERT_TRUE(cut.devices) << cut.error;
    const std::string kept = Text(MakeDeviceRecord(cut.devices->front()).ServerName);
    EXPECT_EQ(kept.size(), 19u);
    EXPECT_EQ(kept.back(), '\xeb');
}

TEST(SimConfigJson, ALetterWithNoLatin1FormIsRefusedNamingTheDeviceAndField) {
    const struct {
        const char* field;
        const char* text;
        const char* letter;
    } cases[] = {
        {"name", "Preis €", "€"},
        {"position", "日本", "日"},
        {"firmware", "2.2😀", "😀"},
    };
    for (const auto& c : cases) {
        const auto result = ParseDevicesJson(
            R"({"devices": [{"mac": "00-1A-2B-3C-4D-01", "ip": "127.0.0.21"},
                            {"mac": "00-1A-2B-3C-4D-02", "ip": "127.0.0.22", ")" +
            std::string(c.field) + R"(": ")" + c.text + "\"}]}");
        EXPECT_FALSE(result.devices) << c.field;
        EXPECT_NE(result.error.find("devices[1]." + std::string(c.field)), std::string::npos)
            << result.error;
        EXPECT_NE(result.error.find(std::string("\"") + c.letter + "\" has no Latin-1 form"),
                  std::string::npos)
            << result.error;
    }
}

TEST(SimConfigFiles, OnlyARegularFileOfBoundedSizeIsRead) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quorvel-sim-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir / "large.json";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, kMaxConfigFileBytes + 1);
    const struct {
        std::filesystem::path path;
        const char* problem;
    } cases[] = {
        {dir, "is a directory"},
        {fifo, "is a FIFO"},
        {"/dev/null", "is a device"},
        {large, "is longer than"},
        {dir / "missing.json", "No such file"},
    };
    for (const auto& c : cases) {
        const auto config = LoadDevicesFile(c.path);
        EXPECT_FALSE(config.devices) << c.path;
        EXPECT_NE(config.error.find(c.path.string()), std::string::npos) << config.error;
        EXPECT_NE(config.error.find(c.problem), std::string::npos) << config.error;

        const auto password = LoadPasswordFile(c.path);
        if (c.path == large)
            continue;  // only the first line of a password file counts, whatever its size
        EXPECT_FALSE(password.password) << c.path;
        EXPECT_NE(password.error.find(c.path.string()), std::string::npos) << password.error;
        EXPECT_NE(password.error.find(c.problem), std::string::npos) << password.error;
    }
    std::filesystem::remove_all(dir);
}

TEST(SimConfigFiles, PasswordIsTheFirstLineWithoutItsEndAndAtMost32Characters) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvel-sim-password-" + std::to_string(::getpid()));
    const std::string longest(32, 'p');
    const struct {
        std::string content;
        std::optional<std::string> password;
    } cases[] = {
        {"hunter2\nsecond line\n", "hunter2"},
        {"hunter2\r\n", "hunter2"},
        {"hunter2", "hunter2"},
        {"", ""},
        {"\nhunter2\n", ""},
        {longest, longest},
        {longest + "\r\nmore", longest},
        {longest + "q", std::nullopt},
        {longest + "q\r\n", std::nullopt},
        {std::string(5000, 'p'), std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        const auto loaded = LoadPasswordFile(path);
        EXPECT_EQ(loaded.password, c.password) << testing::PrintToString(c.content);
        if (!c.password) {
            EXPECT_NE(loaded.error.find("longer than the 32 characters"), std::string::npos)
                << loaded.error;
            EXPECT_EQ(loaded.error.find("ppp"), std::string::npos) << "never shown";
        }
    }
    std::filesystem::remove(path);
}

TEST(SimConfigValidation, NumbersSetInCodeAreHeldToTheirSwitchesBounds) {
    SimConfig config;
    config.secret = ProtocolSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{});
    config.devices = GenerateDevices(1);
    config.rebootMs = kMaxDelayMs;
    config.devices[0].faults.delayMs = kMaxDelayMs;
    config.devices[0].faults.dropFirst = kMaxDropFirst;
    EXPECT_EQ(ValidateSimConfig(config), "");

    config.rebootMs = kMaxDelayMs + 1;
    EXPECT_NE(ValidateSimConfig(config).find("reboot"), std::string::npos);
    config.rebootMs = kMaxDelayMs;
    config.devices[0].faults.dropFirst = kMaxDropFirst + 1;
    EXPECT_NE(ValidateSimConfig(config).find("devices[0].faults.drop_first"), std::string::npos);
    config.devices[0].faults.dropFirst = 0;
    config.devices[0].faults.delayMs = kMaxDelayMs + 1;
    EXPECT_NE(ValidateSimConfig(config).find("devices[0].faults.delay_ms"), std::string::npos);
}

TEST(SimConfigValidation, ADeviceMayNotMoveOntoAnotherDevicesAddress) {
    SimConfig config;
    config.secret = ProtocolSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{});
    config.devices = GenerateDevices(2);
    config.devices[0].faults.movedAfterUpload = true;
    EXPECT_EQ(ValidateSimConfig(config), "");
    config.devices[1].ip = {127, 100, 0, 11};
    EXPECT_EQ(ValidateSimConfig(config),
              "devices[0] moves after an upload to 127.100.0.11, which is devices[1]'s address");
}

TEST(SimConfigJson, TwoDevicesWithOneMacAreRefusedByName) {
    // One MAC in two spellings: it is the same address.
    const auto result = ParseDevicesJson(R"({"devices": [
        {"name": "Dock North", "mac": "02-51-00-00-00-0a", "ip": "127.0.0.21"},
        {"name": "Dock South", "mac": "02-51-00-00-00-0b", "ip": "127.0.0.22"},
        {"name": "Dock East", "mac": "02:51:00:00:00:0A", "ip": "127.0.0.23"}
    ]})");
    EXPECT_FALSE(result.devices);
    EXPECT_EQ(result.error,
              "devices[0] (Dock North, 127.0.0.21) and devices[2] (Dock East, 127.0.0.23) both "
              "have the MAC 02-51-00-00-00-0A: each device needs a MAC of its own");
}

TEST(SimConfigValidation, DevicesGivenInCodeNeedAMacEachToo) {
    SimConfig config;
    config.secret = ProtocolSecret(std::array<std::uint8_t, ProtocolSecret::kSize>{});
    config.devices = GenerateDevices(3);
    EXPECT_EQ(ValidateSimConfig(config), "");
    config.devices[2].mac = config.devices[1].mac;
    const std::string why = ValidateSimConfig(config);
    EXPECT_NE(why.find("devices[1] (Quorvel-2, 127.0.0.12) and devices[2] (Quorvel-3, "
                       "127.0.0.13) both have the MAC 02-51-00-00-00-02"),
              std::string::npos)
        << why;
    // The simulator does not start with them.
    Simulator sim(config);
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_EQ(error, why);
}

TEST(GeneratedDevices, FirstDevicesLookAsDocumented) {
    const auto devices = GenerateDevices(2);
    EXPECT_EQ(devices[0].name, "Quorvel-1");
    EXPECT_EQ(MacToText(devices[0].mac), "02-51-00-00-00-01");
    EXPECT_EQ(FormatIpv4(devices[0].ip), "127.0.0.11");
    EXPECT_EQ(FormatIpv4(devices[1].ip), "127.0.0.12");
    EXPECT_EQ(devices[1].ports, 16);
    EXPECT_EQ(devices[1].firmware, "2.2.0");
    EXPECT_TRUE(devices[1].password.empty());
}

TEST(GeneratedDevices, AFullFleetHasUniqueUsableAddressesAndMacs) {
    const auto devices = GenerateDevices(kMaxSimulatedDevices);
    std::set<std::string> ips;
    std::set<std::string> macs;
    std::set<std::string> names;
    for (const auto& device : devices) {
        EXPECT_EQ(device.ip[0], 127);
        EXPECT_NE(device.ip[3], 0) << FormatIpv4(device.ip);
        EXPECT_NE(device.ip[3], 255) << FormatIpv4(device.ip);
        EXPECT_EQ(device.mac[0] & 0x03, 0x02) << "locally administered, unicast";
        ips.insert(FormatIpv4(device.ip));
        macs.insert(MacToText(device.mac));
        names.insert(device.name);
    }
    EXPECT_EQ(ips.size(), devices.size());
    EXPECT_EQ(macs.size(), devices.size());
    EXPECT_EQ(names.size(), devices.size());
    EXPECT_EQ(FormatIpv4(devices[243].ip), "127.0.0.254");
    EXPECT_EQ(FormatIpv4(devices[244].ip), "127.0.1.1");
    EXPECT_EQ(ValidateSimConfig(SimConfig{
                  .devices = devices, .secret = ProtocolSecret(std::array<std::uint8_t, 28>{})}),
              "");
}

TEST(GeneratedDevices, SkipAddressesAndMacsTakenByConfiguredDevices) {
    DeviceConfig taken = MakeGeneratedDevice(0);  // 127.0.0.11
    taken.mac = MakeGeneratedDevice(1).mac;       // and the second one's MAC
    const DeviceConfig fleet[] = {taken};
    const auto devices = GenerateDevices(2, fleet);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Quorvel-1");
    EXPECT_EQ(FormatIpv4(devices[0].ip), "127.0.0.13");
    EXPECT_EQ(FormatIpv4(devices[1].ip), "127.0.0.14");
}

TEST(DeviceRecordOfConfig, TextsAreCutToTheirFieldsAndTerminated) {
    DeviceConfig config = MakeGeneratedDevice(0);
    config.name = std::string(25, 'n');
    config.position = std::string(20, 'p');
    config.firmware = "10.20.300";
    config.password = "x";
    config.faults.recordIp = Ipv4Bytes{10, 0, 0, 9};
    const DeviceRecord record = MakeDeviceRecord(config);
    EXPECT_EQ(Text(record.ServerName), std::string(19, 'n'));
    EXPECT_EQ(Text(record.ServerPosition), std::string(19, 'p'));
    EXPECT_EQ(Text(record.FirmwareVersion), "10.20.3");
    EXPECT_EQ(record.PasswordSet, 1u);
    EXPECT_EQ(record.IpAddress, (Ipv4Bytes{10, 0, 0, 9}));
    EXPECT_EQ(VirtualDevice(config).Address(), (Ipv4Bytes{127, 0, 0, 11}));
}

TEST(DeviceListing, ShowsLatin1TextsInUtf8InStraightColumns) {
    auto devices = GenerateDevices(2);
    devices[0].name = "Z\xfcrich";
    devices[0].position = "\xe0 c\xf4t\xe9";
    const std::string listing = FormatDeviceList(devices);
    std::istringstream in(listing);
    std::string header, first, second;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_NE(first.find("Zürich "), std::string::npos) << first;
    EXPECT_NE(first.find("à côté "), std::string::npos) << first;
    // The address column starts at the same character on both lines.
    auto column = [](const std::string& line) {
        const std::size_t at = line.find("127.0.0.1");
        std::size_t characters = 0;
        for (std::size_t i = 0; i < at; ++i)
            characters += (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80 ? 1 : 0;
        return characters;
    };
    EXPECT_EQ(column(first), column(second)) << listing;
}

TEST(DeviceListing, ShowsEachDeviceWithControlBytesMaskedAndNoPassword) {
    auto devices = GenerateDevices(2);
    devices[0].name = "Evil\x1b[2J";
    devices[1].password = "hunter2";
    devices[1].faults.silent = true;
    devices[1].faults.recordIp = Ipv4Bytes{10, 0, 0, 9};
    const std::string listing = FormatDeviceList(devices);
    EXPECT_EQ(listing.find('\x1b'), std::string::npos);
    EXPECT_NE(listing.find("Evil?[2J"), std::string::npos) << listing;
    EXPECT_NE(listing.find("02-51-00-00-00-02"), std::string::npos);
    EXPECT_NE(listing.find("127.0.0.12"), std::string::npos);
    EXPECT_NE(listing.find("silent,record_ip=10.0.0.9"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
