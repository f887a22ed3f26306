#include "simulator/poll_set.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorvel {

void PollSet::Watch(int fd, short events, Handler handler) {
    Unwatch(fd);
    entries_.push_back(Entry{fd, events, std::move(handler)});
}

void PollSet::Unwatch(int fd) {
    std::erase_if(entries_, [fd](const Entry& entry) { return entry.fd == fd; });
}

bool PollSet::WaitAndDispatch(int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(entries_.size());
    for (const auto& entry : entries_)
        fds.push_back(pollfd{entry.fd, entry.events, 0});
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0)
        return errno == EINTR;
    for (const auto& polled : fds) {
        if (polled.revents == 0)
            continue;
        // A handler may have unwatched this or another descriptor meanwhile.
        auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.fd == polled.fd; });
        if (entry == entries_.end())
            continue;
        Handler handler = entry->handler;  // survives an Unwatch from inside
        handler(polled.revents);
    }
    return true;
}

}  // namespace quorvel
