/*
 * Checks the refusal reasons for typed device addresses. Each case pairs a text with its expected
 * reason, or with none when the text is taken. AddressRefusalReason and ParseTypedAddress must
 * agree, so a text parses exactly when no reason is given. A second test checks that
 * TypedAddressRefusal puts the reason on a line under the general message.
 */
#include "frontend/address_refusal.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/device_finder.h"

namespace quorvel {
namespace {

// One typed text and the reason the prompt must give for it; a null reason means the text is taken
// as an address.
struct RefusalCase {
    const char* text;
    const char* reason;  // nullptr: taken
};

// Every text an address prompt refuses is refused with its reason; what the
// classic notation would read as another address says which.
TEST(AddressRefusalTest, EveryRefusalSaysWhy) {
    const RefusalCase cases[] = {
        {"10.0.0.8", nullptr},
        {"127.0.0.16", nullptr},
        {"255.255.255.254", nullptr},
        {"", "nothing was typed: type four numbers 0 to 255 with dots between them"},
        {" 10.0.0.8", "[ 10.0.0.8] holds a space: type the address alone"},
        {"10.0 .0.8", "[10.0 .0.8] holds a space: type the address alone"},
        {"10.0.0.8\t", "[10.0.0.8\t] holds a space: type the address alone"},
        {"0.0.0.0", "0.0.0.0 stands for no address, not for a device"},
        {"255.255.255.255",
         "255.255.255.255 is the broadcast address of every network, not a device's"},
        // Short forms: what they would have meant.
        {"127.0.16", "127.0.16 would mean 127.0.0.16: type all four numbers"},
        {"127.1", "127.1 would mean 127.0.0.1: type all four numbers"},
        {"2130706433", "2130706433 would mean 127.0.0.1: type all four numbers"},
        {"0x7f.1", "0x7f.1 would mean 127.0.0.1: type all four numbers"},
        // Octal and hexadecimal parts.
        {"010.0.0.1",
         "010.0.0.1 would mean 8.0.0.1: type each number in decimal, without "
         "leading zeros"},
        {"0x0A.010.0.1",
         "0x0A.010.0.1 would mean 10.8.0.1: type each number in decimal, "
         "without leading zeros"},
        {"09.0.0.1",
         "09 starts with 0, which would make it an octal number: type it without "
         "leading zeros"},
        // Numbers out of range, missing or too many.
        {"10.0.0.300", "300 is above 255: each number is 0 to 255"},
        {"1.2.3.0256",
         "1.2.3.0256 would mean 1.2.3.174: type each number in decimal, without "
         "leading zeros"},
        {"10.0.0.12345", "12345 is above 255: each number is 0 to 255"},
        {"1.2.70000", "70000 is above 255: each number is 0 to 255"},
        {"1.2.3.4.5", "1.2.3.4.5 has 5 numbers: an address has four"},
        {"1..2.3", "1..2.3 lacks a number between its dots"},
        {".1.2.3", ".1.2.3 lacks a number between its dots"},
        // Letters and signs.
        {"abc",
         "[abc] holds letters or signs: an address is four numbers 0 to 255 with dots "
         "between them"},
        {"10.0.0.1x",
         "[10.0.0.1x] holds letters or signs: an address is four numbers 0 to 255 "
         "with dots between them"},
        {"-1.2.3.4",
         "[-1.2.3.4] holds letters or signs: an address is four numbers 0 to 255 "
         "with dots between them"},
        {"1.2.3.\xd9\xa1",
         "[1.2.3.\xd9\xa1] holds letters or signs: an address is four numbers "
         "0 to 255 with dots between them"},
    };
    for (const RefusalCase& c : cases) {
        const auto reason = AddressRefusalReason(c.text);
        // Whether a reason exists must match the table, and parsing must succeed exactly when
        // there is none.
        EXPECT_EQ(reason.has_value(), c.reason != nullptr) << "[" << c.text << "]";
        EXPECT_EQ(ParseTypedAddress(c.text).has_value(), c.reason == nullptr) << c.text;
        // The texts are compared only when both sides have one; a mismatch in presence was already
        // reported just above.
        if (reason && c.reason != nullptr) {
            EXPECT_EQ(*reason, c.reason) << "[" << c.text << "]";
        }
    }
}

// An accepted address yields no refusal at all, not an empty message.
TEST(AddressRefusalTest, TheRefusalKeepsTheMessageAndPutsTheReasonBelow) {
    EXPECT_EQ(TypedAddressRefusal("127.0.16"),
              "Invalidate IP address [127.0.16]\n"
              "127.0.16 would mean 127.0.0.16: type all four numbers");
    EXPECT_EQ(TypedAddressRefusal("10.0.0.8"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
