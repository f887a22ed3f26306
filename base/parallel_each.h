#pragma once

#include <cstddef>
#include <functional>

namespace quorvel {

// Calls work(i) once for every i below count, at most parallel (0 counts as
// 1) at once: the calling thread works as one of them and up to parallel - 1
// threads join it (fewer when the system will not give them; the others then
// do more). Returns once every call has returned. Calls for different i may
// run at the same time, in any order but each taken up in order of i.
void ParallelEach(std::size_t count, std::size_t parallel,
                  const std::function<void(std::size_t index)>& work);

}  // namespace quorvel
