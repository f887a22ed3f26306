#pragma once

#include <string>

#include "support/built_program.h"

namespace quorvel::test {

// The built quorvel tool, which these tests run as a child.
inline const std::string& QuorvelBinary() {
    static const std::string path = BuiltProgram(QUORVEL_FROM_TEST);
    return path;
}

}  // namespace quorvel::test
