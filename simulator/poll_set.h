#pragma once

#include <functional>
#include <vector>

namespace quorvel {

// The descriptors one thread waits on, each with the code that serves it.
// The search socket and the stop signal are the first; listeners and
// connections join and leave as they come.
class PollSet {
public:
    using Handler = std::function<void(short revents)>;

    // Replaces any handler already watching fd.
    void Watch(int fd, short events, Handler handler);
    // Safe from inside a handler.
    void Unwatch(int fd);

    // Waits up to timeoutMs for any descriptor, then runs the handlers of the
    // ready ones. False when poll itself failed (an interruption is no failure).
    bool WaitAndDispatch(int timeoutMs);

private:
    struct Entry {
        int fd;
        short events;
        Handler handler;
    };
    std::vector<Entry> entries_;
};

}  // namespace quorvel
