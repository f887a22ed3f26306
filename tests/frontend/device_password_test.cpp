#include "frontend/device_password.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace quorvel {
namespace {

TEST(PasswordFileTest, FirstLineWithoutItsEnd) {
    test::ScratchDir scratch;
    std::string error;
    const struct {
        const char* content;
        const char* password;
    } cases[] = {{"pw-2\n", "pw-2"}, {"pw-2\r\nnext\n", "pw-2"}, {"no end", "no end"},
                 {"", ""},           {"\nsecond\n", ""},         {" spaced pw \n", " spaced pw "}};
    for (const auto& c : cases) {
        const auto file = scratch.WriteFile("pw", c.content);
        const auto password = ReadPasswordFile(file, error);
        ASSERT_TRUE(password) << error;
        EXPECT_EQ(password->Text(), c.password);
    }
    EXPECT_FALSE(ReadPasswordFile(scratch.Path() / "missing", error));
    EXPECT_EQ(error, "Cannot read the password file " + (scratch.Path() / "missing").string());
    EXPECT_FALSE(ReadPasswordFile(scratch.Path(), error));  // a folder
}

}  // namespace
}  // namespace quorvel
