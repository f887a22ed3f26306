#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/protocol_client.h"

namespace CLI {
class App;
}

namespace quorvel {

// Options every command shares; they may stand before or after the command's name.
struct GlobalOptions {
    std::string secretFile;  // empty: DefaultProtocolSecretPath()
    int port = PROTOCOL_PORT;
    std::string broadcast = "255.255.255.255";
    std::vector<std::string> interfaces;  // empty: broadcasts leave by every interface
};

// Adds the options to the top-level app, with the checks that make a bad value
// a usage error before anything else happens.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options);

struct OpenedClient {
    std::unique_ptr<ProtocolClient> client;  // empty when the set-up failed
    int exitStatus = 0;                      // why it failed
};

// Loads the secret and builds the client the options describe. On failure
// the reason is already written to err. Nothing is sent yet.
OpenedClient MakeProtocolClient(const GlobalOptions& options, std::ostream& err);

}  // namespace quorvel
