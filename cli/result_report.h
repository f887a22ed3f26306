#pragma once

#include "cli/command.h"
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

// Says that a stop request ended the command and returns kExitInterrupted.
int ReportStopped(Operation operation, CommandStreams streams);

}  // namespace quorvel
