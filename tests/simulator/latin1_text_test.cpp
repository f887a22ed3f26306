#include "simulator/latin1_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Utf8ToLatin1, LettersUpToFfBecomeOneByteEach) {
    const auto converted = Utf8ToLatin1("Z\xc3\xbcrich \xc3\xbf\xc2\xa0!");  // Zürich ÿ, NBSP
    ASSERT_TRUE(converted.ok);
    EXPECT_EQ(converted.text, "Z\xfcrich \xff\xa0!");
    EXPECT_TRUE(Utf8ToLatin1("").ok);
}

TEST(Utf8ToLatin1, RefusesLettersPastLatin1NamingTheFirst) {
    const struct {
        const char* utf8;
        const char* offending;
    } cases[] = {
        {"Preis \xe2\x82\xac 5", "\xe2\x82\xac"},      // €
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5"},  // 日本
        {"ok \xc4\x80", "\xc4\x80"},                   // Ā, just past ÿ
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // an emoji, four bytes
    };
    for (const auto& c : cases) {
        const auto converted = Utf8ToLatin1(c.utf8);
        EXPECT_FALSE(converted.ok) << c.utf8;
        EXPECT_EQ(converted.offending, c.offending);
        EXPECT_EQ(converted.text, "");
    }
}

TEST(Utf8ToLatin1, RefusesWhatIsNotUtf8) {
    for (const char* bytes : {
             "\xfc",              // Latin-1 itself
             "\xc3",              // cut short
             "\xc3(",             // a continuation missing
             "\xc0\xaf",          // overlong '/'
             "\xe0\x80\xaf",      // overlong again
             "\xed\xa0\x80",      // a surrogate
             "\xf4\x90\x80\x80",  // past U+10FFFF
             "\x80",              // a lone continuation
         }) {
        const auto converted = Utf8ToLatin1(bytes);
        EXPECT_FALSE(converted.ok) << testing::PrintToString(std::string(bytes));
        EXPECT_EQ(converted.offending, "");
    }
}

TEST(Latin1ForDisplay, GivesUtf8AndMasksEveryControlCharacter) {
    EXPECT_EQ(Latin1ForDisplay("Z\xfcrich"), "Z\xc3\xbcrich");
    EXPECT_EQ(Latin1ForDisplay("a\x1b[2J\x7f\x9b"
                               "b\xa0"),
              "a?[2J??b\xc2\xa0");
}

}  // namespace
}  // namespace quorvel
