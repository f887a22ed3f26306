#include "frontend/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_secret.h"

namespace quorvel {
namespace {

class SecretFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvel-secret-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path Write(const std::string& text, mode_t mode = 0600) {
        const auto path = dir_ / "protocol-secret";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(SecretFile, ReadsHexDigitsAndIgnoresWhiteSpace) {
    const std::string hex = test::kTestSecretHex;
    for (const std::string& text :
         {hex, hex + "\n", "  " + hex.substr(0, 8) + "\n\t" + hex.substr(8) + "\r\n"}) {
        const auto result = LoadProtocolSecret(Write(text));
        ASSERT_TRUE(result.secret) << result.error;
        EXPECT_TRUE(std::ranges::equal(result.secret->Bytes(), test::TestSecret().Bytes()));
        EXPECT_TRUE(result.warning.empty());
    }
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(LoadProtocolSecret(Write(upper)).secret);
}

TEST_F(SecretFile, RefusesWhatIsNoSecretNamingThePath) {
    const std::string hex = test::kTestSecretHex;
    for (const std::string& text :
         {std::string(), hex.substr(1), hex + "0", hex.substr(2) + "zz", "0x" + hex.substr(2)}) {
        const auto path = Write(text);
        const auto result = LoadProtocolSecret(path);
        EXPECT_FALSE(result.secret) << text;
        EXPECT_NE(result.error.find(path.string()), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("56 hexadecimal digits"), std::string::npos);
        // The file's contents never show in the message.
        EXPECT_EQ(result.error.find(hex.substr(4, 12)), std::string::npos);
    }
}

TEST_F(SecretFile, MissingFileOrDirectoryGivesAnError) {
    for (const auto& path : {dir_ / "absent", dir_}) {
        const auto result = LoadProtocolSecret(path);
        EXPECT_FALSE(result.secret);
        EXPECT_NE(result.error.find(path.string()), std::string::npos) << result.error;
    }
}

TEST_F(SecretFile, FileOthersCanReadIsUsedWithAWarning) {
    const auto result = LoadProtocolSecret(Write(test::kTestSecretHex, 0644));
    EXPECT_TRUE(result.secret);
    EXPECT_NE(result.warning.find("other users"), std::string::npos);
}

// Sets or (with nullptr) removes an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

TEST(SecretPath, FollowsEnvironmentThenXdgThenHome) {
    struct Case {
        const char* file;
        const char* config;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/etc/q/secret", "/cfg", "/home/op", "/etc/q/secret"},
        {nullptr, "/cfg", "/home/op", "/cfg/quorvel/protocol-secret"},
        {"", "cfg", "/home/op", "/home/op/.config/quorvel/protocol-secret"},
        // No home: no place at all, rather than one below the current folder.
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "op", ""},
    };
    for (const Case& c : cases) {
        const ScopedEnv file("QUORVEL_SECRET_FILE", c.file);
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultProtocolSecretPath(), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace quorvel
