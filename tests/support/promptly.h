#pragma once

#include <chrono>

namespace quorvel::test {

// What a test allows for something that happens at once (a stop taking
// effect, a refusal ending a wait): many times what it takes on an idle
// machine, so that a loaded one passes too, and well inside the seconds of
// the deadline that it would otherwise wait out.
inline constexpr std::chrono::milliseconds kPromptly{1000};

}  // namespace quorvel::test
