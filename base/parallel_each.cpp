#include "base/parallel_each.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace quorvel {

void ParallelEach(std::size_t count, std::size_t parallel,
                  const std::function<void(std::size_t index)>& work) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    const std::size_t workers = std::min(std::max<std::size_t>(parallel, 1), count);
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < workers; ++k) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::exception&) {
            break;  // no thread to be had: the workers there are share the work
        }
    }
    worker();
}  // joins the helpers

}  // namespace quorvel
