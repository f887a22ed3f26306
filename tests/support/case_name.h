#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvel::test {

// A parameterised test's name made from the text its case is about. Test
// names take only letters, digits and '_', so the rest is spelt out; the name
// stays the same from build to build, which a printed value need not.
inline std::string CaseName(std::string_view text) {
    if (text.empty())
        return "Empty";
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto digitAt = [&](std::size_t at) {
            return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
        };
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '.':
                name += '_';
                break;
            case ' ':
                name += "Space";
                break;
            case ',':
                name += "Comma";
                break;
            case '-':
                // A range between numbers, else the sign itself.
                name += i > 0 && digitAt(i - 1) && digitAt(i + 1) ? "To" : "Dash";
                break;
            case '+':
                name += "Plus";
                break;
            case ':':
                name += "Colon";
                break;
            case '/':
                name += "Slash";
                break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "X%02X", c);
                name += hex;
            }
        }
    }
    return name;
}

// Names a case by its size in bytes.
inline std::string BytesName(const testing::TestParamInfo<std::size_t>& info) {
    return "Bytes" + std::to_string(info.param);
}

}  // namespace quorvel::test
