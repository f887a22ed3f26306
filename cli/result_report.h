#pragma once

#include <filesystem>
#include <string>

#include "cli/command.h"
#include "firmware/firmware_upload.h"
#include "frontend/operator_messages.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// Tells the operator how an operation ended, in the words the windows use:
// success on out, everything else on err, and returns the exit status that
// goes with the result. client, when given, adds why nothing could be sent
// to a "no answer", and why the socket could not be opened.
int ReportResult(Operation operation, DevResult result, const ProtocolClient* client,
                 CommandStreams streams);

// ReportResult for an upgrade's upload: a success the device did not
// confirm says so (and is still a success), and a stop says how far the
// upload had got.
int ReportUpgradeResult(DevResult result, const UploadReceipt& receipt, CommandStreams streams);

// ReportResult for an image file's test, with the path and the reason on a
// second line when the file cannot be read.
int ReportImageResult(DevResult result, const std::filesystem::path& path,
                      const std::string& problem, CommandStreams streams);

// Says that a stop request ended the command and returns kExitInterrupted.
int ReportStopped(Operation operation, CommandStreams streams);

}  // namespace quorvel
