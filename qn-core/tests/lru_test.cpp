/*
 * Tests for `Lru`: `get` refreshes an entry's recency, and `put` evicts the oldest entry once
 * capacity is reached. A `put` of a known key replaces the value and refreshes it without
 * eviction. A requested capacity of zero is raised to one, and `clear` empties the cache.
 */
#include "qn-core/lru.h"

#include <gtest/gtest.h>

#include <string>

namespace qn_core {
namespace {

TEST(Lru, EvictsTheLeastRecentlyUsed) {
  Lru<int, std::string> lru(2);
  lru.put(1, "a");
  lru.put(2, "b");
  ASSERT_NE(lru.get(1), nullptr);  // 2 is now the oldest
  lru.put(3, "c");
  EXPECT_EQ(lru.get(2), nullptr);
  ASSERT_NE(lru.get(1), nullptr);
  EXPECT_EQ(*lru.get(1), "a");
  ASSERT_NE(lru.get(3), nullptr);
  EXPECT_EQ(lru.size(), 2u);
}

TEST(Lru, PutOfAKnownKeyReplacesAndRefreshes) {
  Lru<int, std::string> lru(2);
  lru.put(1, "a");
  lru.put(2, "b");
  lru.put(1, "A");  // no eviction: same key; 2 becomes the oldest
  EXPECT_EQ(lru.size(), 2u);
  lru.put(3, "c");
  EXPECT_EQ(lru.get(2), nullptr);
  ASSERT_NE(lru.get(1), nullptr);
  EXPECT_EQ(*lru.get(1), "A");
}

TEST(Lru, CapacityZeroKeepsOneEntry) {
  Lru<int, int> lru(0);
  EXPECT_EQ(lru.capacity(), 1u);
  lru.put(1, 10);
  lru.put(2, 20);
  // With room for one entry, putting key 2 evicted key 1.
  EXPECT_EQ(lru.get(1), nullptr);
  ASSERT_NE(lru.get(2), nullptr);
  EXPECT_EQ(*lru.get(2), 20);
  lru.clear();
  EXPECT_EQ(lru.size(), 0u);
  EXPECT_EQ(lru.get(2), nullptr);
}

}  // namespace
}  // namespace qn_core
