#include "frontend/translation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "frontend/operator_messages.h"
#include "frontend/port_list.h"

namespace quorvel {
namespace {

struct FillCase {
    const char* pattern;
    std::initializer_list<std::string_view> values;
    const char* text;
};

TEST(Fill, PutsEachValueInItsPlaceOnce) {
    const FillCase cases[] = {
        {"Port %1 is outside 1 to %2", {"17", "16"}, "Port 17 is outside 1 to 16"},
        // A translation may put the values in another order, or use one twice.
        {"%2: %1, again %2", {"a", "b"}, "b: a, again b"},
        // A value is never read as a pattern.
        {"[%1] %2", {"%2", "x"}, "[%2] x"},
        // Places with no value, and other percent signs, stay as written.
        {"%1 and %3", {"a"}, "a and %3"},
        {"100% of %1%", {"it"}, "100% of it%"},
        {"%0 %a %", {"v"}, "%0 %a %"},
        {"", {"v"}, ""},
    };
    for (const FillCase& c : cases)
        EXPECT_EQ(Fill(c.pattern, c.values), c.text) << c.pattern;
}

// A translation with the places reordered, and one text left untranslated.
std::string Pseudo(const char* context, const char* text) {
    if (std::strcmp(context, "OperatorMessages") != 0)
        return text;
    if (std::strcmp(text, "Port %1 is outside 1 to %2") == 0)
        return "1..%2: %1?";
    if (std::strcmp(text, "Invalid password!") == 0)
        return "Falsches Passwort!";
    return text;
}

class TranslatorInstalled : public testing::Test {
protected:
    void SetUp() override { SetTranslator(&Pseudo); }
    void TearDown() override { SetTranslator(nullptr); }
};

TEST_F(TranslatorInstalled, MessagesAreTranslatedBeforeTheirValuesAreFilledIn) {
    EXPECT_EQ(PortOutsideMessage(17, 16), "1..16: 17?");
    EXPECT_EQ(ResultMessage(Operation::kReboot, DEV_DENIED).text, "Falsches Passwort!");
    // A text the translation lacks stays in English.
    EXPECT_EQ(ResultMessage(Operation::kReboot, DEV_NO_ANSWER).text,
              "Device not found or no power!");
}

TEST(Tr, WithoutATranslatorTheTextStands) {
    SetTranslator(nullptr);
    EXPECT_EQ(Tr("OperatorMessages", "Invalid password!"), "Invalid password!");
    EXPECT_EQ(PortOutsideMessage(40, 32), "Port 40 is outside 1 to 32");
}

}  // namespace
}  // namespace quorvel
