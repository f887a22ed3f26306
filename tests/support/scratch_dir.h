/*
 * Creates a uniquely named folder under the system temporary directory and removes it, with its
 * contents, on destruction; copying is deleted so only one object removes it.
 */
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::test {

// A private temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-cli-XXXXXX");
        // mkdtemp replaces the XXXXXX in the string's own buffer, which then holds the created
        // path.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    std::filesystem::path WriteFile(const std::string& name, std::string_view content,
                                    mode_t mode = 0600) const {
        const std::filesystem::path file = path_ / name;
        // The temporary stream closes at the end of this statement, so the content is written
        // before chmod sets the mode.
        std::ofstream(file, std::ios::binary) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace quorvel::test
