#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel {

// The one point where this layer's texts meet a translation. Every text the
// operator reads is written here in English as Tr("OperatorMessages", "...")
// (the form the translation tools look for), with numbered places %1 to %9
// for values, and is translated before the values are filled in, so that a
// translation may put them in another order.

// Gives the translation of text in context, or text itself. It must be safe
// to call from any thread.
using Translator = std::string (*)(const char* context, const char* text);

// A front end with translations sets its own once, before any operation
// starts; without one every text stands as written.
void SetTranslator(Translator translator);

// The text in the operator's language.
std::string Tr(const char* context, const char* text);

// Marks a text kept in a table for translation where it is shown, by
// Tr(context, text): the translation tools find it here.
constexpr const char* TrNoop(const char* /*context*/, const char* text) {
    return text;
}

// pattern with %1 to %9 replaced by the values given, in one pass: a value
// that itself holds "%2" stays as it is. A place with no value stays as
// written, as does any other "%".
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace quorvel
