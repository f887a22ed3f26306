#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A device keeps its texts in 8-bit fields that clients read as Latin-1.

struct Latin1Conversion {
    bool ok = false;
    std::string text;  // the Latin-1 bytes when ok
    // When not ok: the first character without a Latin-1 form, as UTF-8, or
    // empty when the input is not UTF-8 at all.
    std::string offending;
};

// UTF-8 to Latin-1, refusing ill-formed input and any character past U+00FF.
Latin1Conversion Utf8ToLatin1(std::string_view utf8);

// Latin-1 bytes as UTF-8 for a terminal or a log, every control character
// (C0, DEL and C1) shown as '?' so a crafted name cannot drive the terminal.
std::string Latin1ForDisplay(std::string_view latin1);

}  // namespace quorvel
