#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "frontend/device_password.h"

namespace quorvel {

// The name that makes --password-file and --password-map read standard
// input, as a program that runs the tool hands the passwords over.
inline constexpr std::string_view kStandardInputName = "-";

// The password of --password-file into password when a path was given ("-":
// the next line of standard input, which must be no terminal). False, with
// the reason written to err, when it cannot be read; false and no message
// when stop was requested while its writer was awaited.
bool ReadPasswordOption(const std::string& path, std::optional<DevicePassword>& password,
                        std::ostream& err, const std::stop_token& stop = {});

// True when fd is a terminal someone can type at.
bool IsTerminal(int fd);

// Longest wait for the password to be typed.
inline constexpr std::chrono::seconds kPasswordPromptTime{300};

// Writes prompt to out and reads one line from the terminal fd with its echo
// off. The terminal gets its settings back on every way out, a stop request
// or a signal that ends the process included. Nothing with error saying why
// when the input ended, failed, did not come in time or stop was requested.
std::optional<DevicePassword> PromptPassword(
    int fd, std::string_view prompt, std::ostream& out, std::string& error,
    std::chrono::milliseconds timeout = kPasswordPromptTime, const std::stop_token& stop = {});

// The password of a device that has one: the one read from --password-file
// (taken out of fromFile), else typed at the terminal on standard input.
// Nothing, with the reason written to err, when neither can be had; nothing
// and no message when stop was requested while it was asked for.
std::optional<DevicePassword> ObtainDevicePassword(std::string_view deviceName,
                                                   std::optional<DevicePassword>& fromFile,
                                                   std::ostream& err,
                                                   const std::stop_token& stop = {});

}  // namespace quorvel
