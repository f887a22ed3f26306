#pragma once

namespace quorvel {

// Exit statuses of the quorvel tool; the failures follow the BSD sysexits values
// so scripts can tell a typing error from a broken set-up.
inline constexpr int kExitOk = 0;
// The search ran but no device answered.
inline constexpr int kExitNotFound = 2;
// The device refused the login or the command: a wrong password.
inline constexpr int kExitDenied = 3;
// The firmware upgrade's results, as the progress dialog words them.
inline constexpr int kExitNoFile = 4;         // "File does not exist!"
inline constexpr int kExitBadFile = 5;        // "Unknown file format!"
inline constexpr int kExitConnectError = 6;   // "Connect device error!"
inline constexpr int kExitTransferError = 7;  // "File tramsmit error or password error!"
// An upgrade of many devices in which some device failed or could not be
// reached; the others went on. A search that heard more devices than it
// could list.
inline constexpr int kExitSomeFailed = 9;
// A stop was asked for with SIGINT or SIGTERM; the operation ended cleanly.
inline constexpr int kExitInterrupted = 130;
// The command line is wrong (EX_USAGE).
inline constexpr int kExitUsage = 64;
// Something inside the tool or the host failed (EX_SOFTWARE).
inline constexpr int kExitSoftware = 70;
// The results could not be written out (EX_IOERR).
inline constexpr int kExitIoError = 74;
// An output file cannot be created (EX_CANTCREAT).
inline constexpr int kExitCantCreate = 73;
// The protocol secret is missing or malformed (EX_CONFIG).
inline constexpr int kExitConfig = 78;

}  // namespace quorvel
