#include "cli/client_failure.h"

#include <ostream>

#include "cli/exit_status.h"

namespace quorvel {

int ReportClientFailure(DevResult result, const ProtocolClient& client, std::ostream& err) {
    if (result == DEV_SOCKET_ERROR)
        err << "Cannot open the UDP socket: " << client.LastSocketError() << '\n';
    else
        err << "The search failed unexpectedly: " << DevResultName(result) << '\n';
    return kExitSoftware;
}

}  // namespace quorvel
