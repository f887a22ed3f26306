#include "frontend/translation.h"

#include <atomic>
#include <vector>

namespace quorvel {
namespace {

std::atomic<Translator> installed{nullptr};

}  // namespace

void SetTranslator(Translator translator) {
    installed.store(translator, std::memory_order_release);
}

std::string Tr(const char* context, const char* text) {
    if (const Translator translator = installed.load(std::memory_order_acquire))
        return translator(context, text);
    return text;
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    const std::vector<std::string_view> given(values);
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            text += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < given.size()) {
            text += given[static_cast<std::size_t>(next - '1')];
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace quorvel
