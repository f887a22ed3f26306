#include "cli/result_report.h"

#include <ostream>

#include "cli/exit_status.h"

namespace quorvel {
namespace {

int ExitStatusFor(DevResult result) {
    switch (result) {
        case DEV_OK:
            return kExitOk;
        case DEV_NO_ANSWER:
            return kExitNotFound;
        case DEV_DENIED:
            return kExitDenied;
        case DEV_NO_FILE:
            return kExitNoFile;
        case DEV_BAD_FILE:
            return kExitBadFile;
        case DEV_CONNECT_ERROR:
            return kExitConnectError;
        case DEV_TRANSFER_ERROR:
            return kExitTransferError;
        case DEV_STOPPED:
            return kExitInterrupted;
        case DEV_SOCKET_ERROR:
            break;
    }
    return kExitSoftware;
}

}  // namespace

int ReportResult(Operation operation, DevResult result, const ProtocolClient* client,
                 CommandStreams streams) {
    const std::string text = client != nullptr ? ResultMessage(operation, result, *client).text
                                               : ResultMessage(operation, result).text;
    if (!text.empty())
        (result == DEV_OK ? streams.out : streams.err) << text << '\n';
    return ExitStatusFor(result);
}

int ReportUpgradeResult(DevResult result, const UploadReceipt& receipt, CommandStreams streams) {
    if (result != DEV_OK && result != DEV_STOPPED)
        return ReportResult(Operation::kUpgrade, result, nullptr, streams);
    (result == DEV_OK ? streams.out : streams.err)
        << UpgradeResultMessage(result, receipt).text << '\n';
    return ExitStatusFor(result);
}

int ReportImageResult(DevResult result, const std::filesystem::path& path,
                      const std::string& problem, CommandStreams streams) {
    const int status = ReportResult(Operation::kUpgrade, result, nullptr, streams);
    if (result == DEV_NO_FILE && !problem.empty())
        streams.err << path.string() << ": " << problem << '\n';
    return status;
}

int ReportStopped(Operation operation, CommandStreams streams) {
    return ReportResult(operation, DEV_STOPPED, nullptr, streams);
}

}  // namespace quorvel
