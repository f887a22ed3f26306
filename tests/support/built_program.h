#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

// A program of the build, found from the test executable's own place: the
// build passes the path relative to it, so no absolute path enters the
// compile line and a clone elsewhere reuses the compiler cache.
inline std::string BuiltProgram(const char* relativeToTest) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / relativeToTest).lexically_normal().string();
}

}  // namespace quorvel::test
