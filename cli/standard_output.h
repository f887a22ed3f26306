#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>

namespace quorvel {

// Standard output written straight to its descriptor with ::write, unbuffered,
// so that a failed write keeps its own reason: by the time the stream is
// looked at, errno has long been overwritten by the sockets.
class StandardOutputBuffer final : public std::streambuf {
public:
    // closed: the tool was started without a standard output; nothing is
    // written, every write fails with that as the reason.
    StandardOutputBuffer(int fd, bool closed);

    // Empty while every write went out; else why the first failed one did not.
    const std::string& Problem() const { return problem_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    bool WriteAll(const char* text, std::size_t count);

    int fd_;
    std::string problem_;
};

// Why out could not be written, for "Cannot write the output: ...": the
// failed write's own reason when out writes through a StandardOutputBuffer.
std::string OutputProblem(const std::ostream& out);

// What main sets up before anything else and undoes at its end: std::cout
// writes through a StandardOutputBuffer, and a standard descriptor the tool
// was started without is held by /dev/null, so that no socket or file the
// tool opens takes its number (the device list must never go to a socket).
class StandardOutput {
public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

private:
    StandardOutputBuffer buffer_;
    std::streambuf* previous_;
};

}  // namespace quorvel
