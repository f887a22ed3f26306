#include "cli/firmware_messages.h"

#include <ostream>

#include "cli/exit_status.h"

namespace quorvel {

int ReportUpgradeResult(DevResult result, std::ostream& out, std::ostream& err) {
    switch (result) {
        case DEV_OK:
            out << "Firmware upgrade successful!\n";
            return kExitOk;
        case DEV_NO_FILE:
            err << "File does not exist!\n";
            return kExitNoFile;
        case DEV_BAD_FILE:
            err << "Unknown file format!\n";
            return kExitBadFile;
        case DEV_CONNECT_ERROR:
            err << "Connect device error!\n";
            return kExitConnectError;
        case DEV_TRANSFER_ERROR:
            // The words operators have always seen, misspelling included.
            err << "File tramsmit error or password error!\n";
            return kExitTransferError;
        default:
            err << "The upgrade failed unexpectedly: " << DevResultName(result) << '\n';
            return kExitSoftware;
    }
}

}  // namespace quorvel
