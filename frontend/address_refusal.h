#pragma once

// Why an address typed for a device is refused. The address prompts take
// four decimal numbers and nothing else; every other text is refused with
// its reason, and a text that the classic notation would read as another
// address ("127.0.16", "010.0.0.1") says which address that would have been.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The reason, in the operator's words ("127.0.16 would mean 127.0.0.16: type
// all four numbers"), or nothing when ParseTypedAddress takes the text.
std::optional<std::string> AddressRefusalReason(std::string_view text);

// The refusal as the address prompts show it: InvalidAddressMessage and, on
// a line of its own, the reason. Nothing when the text is taken.
std::optional<std::string> TypedAddressRefusal(std::string_view text);

}  // namespace quorvel
