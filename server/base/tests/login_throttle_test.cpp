#include "server/base/login_throttle.h"

#include <gtest/gtest.h>

namespace
{

TEST(LoginThrottle, DelayGrowsPerAddressAndIsForgotten)
{
    login_throttle_clear();
    const std::time_t t0 = 1000000;
    const int expected[] = {0, 0, 500, 1000, 2000, 3000, 3000, 3000};
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(login_throttle_failed("10.0.0.1", t0 + i, &count), expected[i]) << i;
        EXPECT_EQ(count, i + 1);
    }
    for (int i = 0; i < 1100; ++i) // no overflow of the count or the delay
        EXPECT_EQ(login_throttle_failed("10.0.0.1", t0 + 10), LOGIN_THROTTLE_MAX_MS);
    // Another address is not slowed by the first one's failures.
    EXPECT_EQ(login_throttle_failed("10.0.0.2", t0 + 10), 0);
    // A good login forgets the failures; so does a quiet quarter of an hour.
    login_throttle_succeeded("10.0.0.1");
    EXPECT_EQ(login_throttle_failed("10.0.0.1", t0 + 11), 0);
    for (int i = 0; i < 5; ++i)
        login_throttle_failed("10.0.0.2", t0 + 20);
    EXPECT_EQ(login_throttle_failed("10.0.0.2", t0 + 20 + LOGIN_THROTTLE_FORGET_SECONDS + 1), 0);
}

TEST(LoginThrottle, TableStaysBounded)
{
    login_throttle_clear();
    for (int i = 0; i < 10000; ++i)
        login_throttle_failed(("a" + std::to_string(i)).c_str(), 5000);
    // The address failing now is still counted after the flood.
    login_throttle_failed("victim", 5001);
    login_throttle_failed("victim", 5001);
    EXPECT_EQ(login_throttle_failed("victim", 5001), 500);
    login_throttle_clear();
}

} // namespace
