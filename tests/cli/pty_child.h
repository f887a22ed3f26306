#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

// The program's side of a pseudo-terminal, as a test drives it.
class PtySession {
public:
    PtySession(int master, int pid) : master_(master), pid_(pid) {}

    // Reads until the output holds text; false when it did not come in time.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Types as on a keyboard.
    void Type(const std::string& keys);
    // True while the terminal echoes what is typed.
    bool Echoes() const;
    // Sends a signal to the program, as another process would.
    void Signal(int signal) const;
    const std::string& Output() const { return output_; }

private:
    bool ReadSome(std::chrono::milliseconds timeout);
    int master_;
    int pid_;
    std::string output_;
};

struct PtyResult {
    bool exited = false;  // exited normally in time
    int exitStatus = -1;
    int signal = 0;  // the signal that ended it, if one did
    std::string output;
    bool echoesAfterwards = false;  // the terminal echoes again once it is gone
};

// Runs program with args on a new pseudo-terminal as its standard input and
// output, lets drive talk to it, then collects the rest of its output.
PtyResult RunOnPty(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment,
                   const std::function<void(PtySession&)>& drive);

// How a job is run on the terminal, as a shell with job control runs it.
struct PtyJob {
    bool background = false;  // the terminal's foreground stays with the shell
    bool tostop = false;      // the terminal stops background jobs that write
};

// As RunOnPty, with the program a job of a small shell on the terminal: in a
// process group of its own, so that the terminal's stop signals act on it.
// Each time it stops, the shell prints "[stopped by signal N]" and continues
// it in the foreground, as fg would.
PtyResult RunJobOnPty(const std::string& program, const std::vector<std::string>& args,
                      const PtyJob& job, const std::function<void(PtySession&)>& drive);

// The line the shell of RunJobOnPty prints when its job stops on signal.
std::string StoppedLine(int signal);

}  // namespace quorvel::test
