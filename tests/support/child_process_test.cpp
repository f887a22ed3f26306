/*
 * Tests the child-process helpers with small /bin/sh scripts: RunChild runs a program to its end
 * and reports both outputs and how it ended, while ChildProcess lets a test read stdout line by
 * line, signal the child and wait.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShell = "/bin/sh";

ChildResult Shell(const std::string& script, const ChildOptions& options = {}) {
    return RunChild(kShell, {"-c", script}, options);
}

TEST(RunChild, CollectsBothOutputsAndTheExitStatus) {
    // With stdin empty, read reaches end of input and leaves line empty, so the script prints "[]"
    // and then ends with status 3.
    const ChildResult result = Shell("echo out; echo err >&2; read line; echo \"[$line]\"; exit 3");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, "out\n[]\n");  // stdin is empty
    EXPECT_EQ(result.err, "err\n");
}

TEST(RunChild, ReadsOutputLargerThanAPipeHolds) {
    // Each size is more than a pipe buffers, so the child can only finish if its outputs are
    // drained while it is still writing.
    const ChildResult result = Shell("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 200000u);
}

TEST(RunChild, ChangesTheEnvironmentOnTopOfThisOne) {
    ::setenv("QUORVEL_CHILD_KEPT", "kept", 1);
    ::setenv("QUORVEL_CHILD_GONE", "here", 1);
    // ${QUORVEL_CHILD_GONE-unset} prints "unset" only for a variable that is not set at all, so
    // the expected text shows that an empty value in environment removes the variable rather than
    // setting it empty.
    const ChildResult result =
        Shell("echo \"$QUORVEL_CHILD_KEPT ${QUORVEL_CHILD_GONE-unset} $QUORVEL_CHILD_NEW\"",
              {.environment = {{"QUORVEL_CHILD_GONE", ""}, {"QUORVEL_CHILD_NEW", "new"}}});
    ::unsetenv("QUORVEL_CHILD_KEPT");
    ::unsetenv("QUORVEL_CHILD_GONE");
    EXPECT_EQ(result.out, "kept unset new\n");
}

TEST(RunChild, KillsAChildStillRunningAtTheDeadline) {
    // exec makes sleep the child itself, so the kill at the 300 ms deadline ends it, and what it
    // wrote before is kept.
    const ChildResult result =
        Shell("echo started; exec sleep 30", {.environment = {}, .deadline = 300ms});
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.out, "started\n");
}

TEST(RunChild, ADeathBySignalIsNoExit) {
    // The shell sends TERM to itself, so it ends by the signal and exitStatus is -1.
    const ChildResult result = Shell("kill -TERM $$");
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.exitStatus, -1);
}

TEST(RunChild, ThrowsWhenTheProgramCannotStart) {
    EXPECT_THROW(RunChild("/nonexistent/program", {}), std::runtime_error);
}

TEST(ChildProcess, ReadsLinesAsTheyComeThenWaits) {
    ChildProcess child(kShell, {"-c", "echo one; echo two; read line; printf three"});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.ReadLine(15s), "one");
    EXPECT_EQ(child.ReadLine(15s), "two");
    EXPECT_EQ(child.ReadLine(15s), std::nullopt);  // no newline before the end
    EXPECT_EQ(child.Wait(), 0);
    // Out holds all of stdout, including the lines ReadLine already returned.
    EXPECT_EQ(child.Out(), "one\ntwo\nthree");
}

TEST(ChildProcess, ASignalEndsAChildThatWaitsForIt) {
    ChildProcess child(kShell,
                       {"-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done"});
    // Waiting for "ready" makes sure the trap is set before SIGTERM is sent; the trap turns the
    // signal into exit status 7.
    ASSERT_EQ(child.ReadLine(15s), "ready");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 7);
}

TEST(ChildProcess, StderrLeftToThisProcessIsNotCaptured) {
    ChildSetup setup;
    setup.captureErr = false;
    // With captureErr false the child's stderr goes to this process, so Err stays empty.
    ChildProcess child(kShell, {"-c", "echo to-the-test-log >&2; echo out"}, setup);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Out(), "out\n");
    EXPECT_EQ(child.Err(), "");
}

}  // namespace
}  // namespace quorvel::test
