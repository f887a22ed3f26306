/*
 * Closes any held descriptor and stores -1, so calling again does nothing.
 */
#include "base/file_descriptor.h"

#include <unistd.h>

namespace quorvel {

void FileDescriptor::Reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace quorvel
