#include "simulator/request_scope.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(RequestScope, BroadcastDestinationsAndTheFlagConcernEveryDevice) {
    const Ipv4Bytes configured{10, 1, 3, 0};  // a broadcast address of any form may be given
    const struct {
        Ipv4Bytes destination;
        bool flag;
        bool every;
    } cases[] = {
        {{255, 255, 255, 255}, false, true}, {{127, 255, 255, 255}, false, true},
        {{192, 168, 1, 255}, false, true},   {{10, 1, 3, 0}, false, true},
        {{127, 0, 0, 12}, true, true},       {{127, 0, 0, 12}, false, false},
        {{127, 0, 0, 1}, false, false},      {{10, 1, 2, 0}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConcernsEveryDevice(c.destination, c.flag, configured), c.every)
            << FormatIpv4(c.destination) << " flag " << c.flag;
}

}  // namespace
}  // namespace quorvel
