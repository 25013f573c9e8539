/*
 * Checks that HeldGuard refuses a second acquire of the same id on the same thread, lets other ids
 * and other threads through, and frees the id once the guard leaves scope.
 */
#include "quarnel/held.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarnel::db {
namespace {

TEST(HeldGuard, RefusesASecondEntryOnTheSameThreadOnly) {
  {
    auto outer = HeldGuard::acquire(7);
    ASSERT_TRUE(outer);
    auto again = HeldGuard::acquire(7);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "re-entrant write on the same database");
    EXPECT_TRUE(HeldGuard::held(7));
    EXPECT_TRUE(HeldGuard::acquire(8));  // another handle proceeds
    bool other_thread_ok = false;
    std::thread([&] { other_thread_ok = HeldGuard::acquire(7).has_value(); }).join();
    EXPECT_TRUE(other_thread_ok);
  }
  EXPECT_FALSE(HeldGuard::held(7));
  EXPECT_TRUE(HeldGuard::acquire(7));
}

}  // namespace
}  // namespace quarnel::db
