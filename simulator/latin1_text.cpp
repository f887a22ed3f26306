#include "simulator/latin1_text.h"

#include <cstdint>

namespace quorvel {
namespace {

// Decodes the well-formed UTF-8 sequence at text[at]; its code point and
// length, or length 0 when it is ill-formed (overlong, surrogate, cut, ...).
struct Decoded {
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded DecodeOne(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        codePoint = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        codePoint = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (byte(i) & 0x3f);
    }
    if (codePoint < least || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return {};
    return {codePoint, length};
}

}  // namespace

Latin1Conversion Utf8ToLatin1(std::string_view utf8) {
    Latin1Conversion result;
    result.text.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Decoded decoded = DecodeOne(utf8, at);
        if (decoded.length == 0) {
            result.text.clear();
            return result;
        }
        if (decoded.codePoint > 0xff) {
            result.text.clear();
            result.offending = std::string(utf8.substr(at, decoded.length));
            return result;
        }
        result.text += static_cast<char>(decoded.codePoint);
        at += decoded.length;
    }
    result.ok = true;
    return result;
}

std::string Latin1ForDisplay(std::string_view latin1) {
    std::string text;
    text.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || (byte >= 0x7f && byte < 0xa0))
            text += '?';
        else if (byte < 0x80)
            text += c;
        else {
            text += static_cast<char>(0xc0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

}  // namespace quorvel
