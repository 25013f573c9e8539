// The searches' own containers: the open-addressing map behind their membership tests, and
// the neighbour map's grouping, ordering and pooled buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

#include "qn-exec/path/fetch.h"
#include "qn-exec/path/flat_map.h"
#include "qn-exec/path/search/pair_set.h"

namespace {

using qn_core::ObjectId;
using qn_core::Tag;
using qn_exec::path::FlatMap;
using qn_exec::path::FlatSet;
using qn_exec::path::IdHash;
using qn_exec::path::automaton::Dir;
using qn_exec::path::fetch::Nb;
using qn_exec::path::fetch::NbBuffers;
using qn_exec::path::fetch::NbMap;
using qn_exec::path::row::HopKind;
using qn_exec::path::search::NodeState;
using qn_exec::path::search::NodeStateHash;

// node and stmt give ids with the same payload under different tags, so tests can check that the
// tag takes part in equality and hashing.
ObjectId node(std::uint64_t n) { return ObjectId::make(Tag::NODE, n); }
ObjectId stmt(std::uint64_t n) { return ObjectId::make(Tag::STMT, n); }

TEST(PathFlatMap, AgreesWithAStandardMapThroughGrowthAndClear) {
  std::mt19937_64 rng(7);
  FlatMap<NodeState, std::uint32_t, NodeStateHash> flat;
  // States stay below 4, so n * 4 + s gives each (payload, state) pair a distinct integer key.
  std::unordered_map<std::uint64_t, std::uint32_t> ref;  // node payload * 4 + state
  // Three rounds make the map grow, clear and grow again, so clear must leave it fully reusable.
  for (int round = 0; round < 3; ++round) {
    // Few distinct payloads and states, so keys collide in their low bits and repeat often.
    for (std::uint32_t i = 0; i < 20000; ++i) {
      std::uint64_t n = rng() % 6000;
      auto s = static_cast<std::uint32_t>(rng() % 3);
      // A repeated key keeps its first value, so both containers must agree on the inserted flag
      // and on the stored index.
      auto [v, inserted] = flat.try_emplace(NodeState{node(n), s}, i);
      auto [it, ref_inserted] = ref.try_emplace(n * 4 + s, i);
      ASSERT_EQ(inserted, ref_inserted);
      ASSERT_EQ(*v, it->second);
    }
    ASSERT_EQ(flat.size(), ref.size());
    // Lookups run past what was inserted: payloads 6000-6099 and state 3 never went in and must be
    // absent.
    for (std::uint64_t n = 0; n < 6100; ++n)
      for (std::uint32_t s = 0; s < 4; ++s) {
        const std::uint32_t* v = flat.find(NodeState{node(n), s});
        auto it = ref.find(n * 4 + s);
        ASSERT_EQ(v != nullptr, it != ref.end());
        if (v) {
          ASSERT_EQ(*v, it->second);
        }
      }
    flat.clear();
    ref.clear();
    EXPECT_TRUE(flat.empty());
    EXPECT_FALSE(flat.contains(NodeState{node(1), 0}));
  }

  FlatSet<ObjectId, IdHash> set;
  EXPECT_TRUE(set.insert(node(5)));
  EXPECT_FALSE(set.insert(node(5)));
  // Payload 5 under the STMT tag must not find the NODE entry.
  EXPECT_FALSE(set.contains(stmt(5))) << "same payload, other tag";
}

// What the map must give for `added`: per node, a stable sort by (statement, kind, direction).
std::vector<Nb> expected_of(const std::vector<Nb>& added, ObjectId from) {
  std::vector<Nb> out;
  for (const Nb& nb : added)
    if (nb.from == from) out.push_back(nb);
  // stable_sort keeps rows with equal (eid, kind, dir) in arrival order, which the map must keep
  // too; such rows differ only in the node reached.
  std::stable_sort(out.begin(), out.end(), [](const Nb& a, const Nb& b) {
    if (a.eid != b.eid) return a.eid < b.eid;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.dir < b.dir;
  });
  return out;
}

// A node with no rows must give an empty span, which matches the empty expected list.
void check_map(const NbMap& m, const std::vector<Nb>& added, std::initializer_list<std::uint64_t> nodes) {
  for (std::uint64_t n : nodes) {
    auto got = m.of(node(n));
    auto want = expected_of(added, node(n));
    EXPECT_EQ(std::vector<Nb>(got.begin(), got.end()), want) << "node " << n;
  }
}

TEST(PathNbMap, OrdersEachNodeStablyWhetherRowsArriveGroupedOrNot) {
  std::mt19937_64 rng(3);
  // Node 1: 40 rows (past the short-run sort), node 2: 6 rows; statements repeat with other
  // kinds and directions, and exact key ties differ only in the node reached.
  std::vector<Nb> rows;
  // to grows with every row, so each row reaches a distinct node and arrival order among key ties
  // can be seen.
  std::uint64_t to = 100;
  for (int i = 0; i < 40; ++i)
    rows.push_back(Nb{node(1), stmt(rng() % 12), node(to++), 7, static_cast<HopKind>(rng() % 2),
                      rng() % 2 ? Dir::Forward : Dir::Backward});
  for (int i = 0; i < 6; ++i) rows.push_back(Nb{node(2), stmt(rng() % 3), node(to++), 7, HopKind::Stored, Dir::Forward});

  NbMap grouped;
  for (const Nb& nb : rows) grouped.add(nb);
  grouped.finish();
  // size counts distinct source nodes: 1 and 2.
  EXPECT_EQ(grouped.size(), 2u);
  check_map(grouped, rows, {1, 2, 3});
  EXPECT_TRUE(grouped.of(node(3)).empty());

  // Node 1's rows in two runs around node 2's.
  std::vector<Nb> split(rows.begin(), rows.begin() + 20);
  // The order becomes node 1's rows 0-19, node 2's six rows, then node 1's rows 20-39. So node 1
  // arrives in two separate runs that finish must merge.
  split.insert(split.end(), rows.begin() + 40, rows.end());
  split.insert(split.end(), rows.begin() + 20, rows.begin() + 40);
  NbMap scattered;
  for (const Nb& nb : split) scattered.add(nb);
  scattered.finish();
  // The expectation is computed from split, so ties must follow split's order, not rows'.
  check_map(scattered, split, {1, 2});
}

TEST(PathNbMap, PooledBuffersComeBackEmptyAndBounded) {
  NbBuffers pool;
  {
    NbMap m(&pool);
    for (int i = 0; i < 1000; ++i) m.add(Nb{node(1), stmt(i), node(2), 7, HopKind::Stored, Dir::Forward});
    m.finish();
    // After the move only one map owns the buffer, so leaving the scope returns exactly one buffer
    // to the pool.
    NbMap moved = std::move(m);  // one owner gives the buffer back, once
    EXPECT_EQ(moved.of(node(1)).size(), 1000u);
  }
  EXPECT_EQ(pool.held(), 1u);
  {
    NbMap again(&pool);
    // A new map takes the held buffer, leaving the pool empty.
    EXPECT_EQ(pool.held(), 0u);
    again.add(Nb{node(4), stmt(1), node(5), 7, HopKind::Stored, Dir::Forward});
    again.finish();
    EXPECT_EQ(again.size(), 1u) << "nothing left over from the buffer's last use";
    EXPECT_TRUE(again.of(node(1)).empty());
  }
  {
    std::vector<NbMap> many;
    // kKeep + 3 maps hold buffers at once; when they are destroyed the pool keeps no more than
    // kKeep of them.
    for (std::size_t i = 0; i < NbBuffers::kKeep + 3; ++i) {
      many.emplace_back(&pool);
      many.back().add(Nb{node(1), stmt(1), node(2), 7, HopKind::Stored, Dir::Forward});
    }
  }
  EXPECT_EQ(pool.held(), NbBuffers::kKeep);
  std::vector<Nb> huge;
  // Capacity just past kMaxBytes, so give must drop it rather than keep it.
  huge.reserve(NbBuffers::kMaxBytes / sizeof(Nb) + 1);
  NbBuffers other;
  other.give(std::move(huge));
  EXPECT_EQ(other.held(), 0u) << "oversized buffers are not kept";
  std::vector<Nb> big, bigger;
  big.reserve(NbBuffers::kMaxBytes / sizeof(Nb) / 2);
  bigger.reserve(NbBuffers::kMaxBytes / sizeof(Nb) / 2 + 1);
  // Each buffer is under the limit alone, but together their capacities reach about kMaxBytes, and
  // the pool keeps only one.
  other.give(std::move(big));
  other.give(std::move(bigger));
  EXPECT_EQ(other.held(), 1u) << "the bytes held together stay bounded";
  // take hands back the kept buffer with its capacity and leaves the pool empty.
  EXPECT_GT(other.take().capacity(), 0u);
  EXPECT_EQ(other.held(), 0u);
}

}  // namespace
