#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "qn-exec/tests/path_test_graph.h"

namespace {

using namespace path_test;
using qn_ir::PathMode;
using Rows = std::vector<std::string>;

Rows ok(qn_core::Result<Rows> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Rows{};
}

// a -p-> b -p-> a, b -q-> c
MemGraph cycle() {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 1);  // e2
  g.add(2, "q", 3);  // e3
  return g;
}

TEST(PathReach, CycleReportsEachNodeOnceAtItsDistance) {
  MemGraph g = cycle();
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1)), (Rows{"2@1", "1@2"}));
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Reach, 1)), (Rows{"1@0", "2@1"}));
  EXPECT_EQ(ok(search_rows(g, "<p>*/<q>", PathMode::Reach, 1)), (Rows{"3@2"}));
}

TEST(PathReach, LevelsComeInAscendingNodeOrder) {
  MemGraph g;
  g.add(1, "p", 9);
  g.add(1, "p", 4);
  g.add(1, "p", 7);
  g.add(4, "p", 2);
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1)), (Rows{"4@1", "7@1", "9@1", "2@2"}));
}

TEST(PathReach, HopBoundAndEndNode) {
  MemGraph g;
  for (int i = 1; i < 6; ++i) g.add(i, "p", i + 1);
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Reach, 1, {.max_hops = 0})), (Rows{"1@0"}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1, {.max_hops = 0})), (Rows{}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1, {.max_hops = 2})), (Rows{"2@1", "3@2"}));
  int before = g.fetches;
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1, {.end = 3})), (Rows{"3@2"}));
  EXPECT_EQ(g.fetches - before, 2) << "stops after the level that reached the end";
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Reach, 1, {.end = 1})), (Rows{"1@0"}));
}

TEST(PathReach, InverseAndAlternative) {
  MemGraph g;
  g.add(1, "p", 2);
  g.add(3, "p", 2);
  g.add(3, "q", 4);
  EXPECT_EQ(ok(search_rows(g, "<p>/^<p>", PathMode::Reach, 1)), (Rows{"1@2", "3@2"}));
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>|<q>)*", PathMode::Reach, 1)), (Rows{"1@0", "2@1", "3@2", "4@3"}));
  EXPECT_EQ(ok(search_rows(g, "^(^<p>/<q>)", PathMode::Reach, 4)), (Rows{"2@2"}));
}

TEST(PathTrail, NeverReusesAStatementButMayRevisitNodes) {
  MemGraph g = cycle();
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Trail, 1)), (Rows{"1", "1-e1->2", "1-e1->2-e2->1"}));
  // The end node equal to the start: the empty trail first, then those that come back.
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Trail, 1, {.end = 1})), (Rows{"1", "1-e1->2-e2->1"}));
  // Forward then inverse over the same statement is refused.
  EXPECT_EQ(ok(search_rows(g, "<p>/^<p>", PathMode::Trail, 1)), (Rows{}));
}

TEST(PathTrail, SelfLoopEitherWayRoundIsOneTrail) {
  MemGraph g;
  g.add(1, "p", 1);  // e1
  g.add(1, "p", 2);  // e2
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>){1,2}", PathMode::Trail, 1)),
            (Rows{"1-e1->1", "1-e2->2", "1-e1->1-e2->2"}));
  // two statements between the same nodes stay two trails
  g.add(2, "p", 1);  // e3
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>)", PathMode::Trail, 2)), (Rows{"2<-e2-1", "2-e3->1"}));
  // readings that go on differently are both kept
  MemGraph h;
  h.add(1, "p", 1);  // e1
  h.add(1, "q", 2);  // e2
  h.add(1, "r", 3);  // e3
  EXPECT_EQ(ok(search_rows(h, "(<p>/<q>)|(^<p>/<r>)", PathMode::Trail, 1)), (Rows{"1-e1->1-e2->2", "1<-e1-1-e3->3"}));
}

TEST(PathTrail, StatementMayServeAsStoredAndVirtualHop) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  // From node 1 backward to the statement through its subject, then to its object, then
  // over the statement itself as a stored hop back to 1.
  EXPECT_EQ(ok(search_rows(g, "^<urn:quarnel:sys:subject>/<urn:quarnel:sys:object>/^<p>", PathMode::Trail, 1)),
            (Rows{"1<-e1s-e1-e1o->2<-e1-1"}));
}

TEST(PathTrail, ContinuesPastEndUpToHopBound) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 3);  // e2
  g.add(3, "p", 2);  // e3
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Trail, 1, {.end = 2})), (Rows{"1-e1->2", "1-e1->2-e2->3-e3->2"}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Trail, 1, {.end = 2, .max_hops = 2})), (Rows{"1-e1->2"}));
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>)*", PathMode::Trail, 2, {.max_hops = 2})),
            (Rows{"2", "2<-e1-1", "2-e2->3", "2<-e3-3", "2-e2->3-e3->2", "2<-e3-3<-e2-2"}));
}

TEST(PathModes, RowsWithoutPathsKeepTheirEndsAndHops) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 3);  // e2
  g.add(3, "p", 2);  // e3
  const path_test::Run bare{.max_hops = 2, .with_path = false};
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>)*", PathMode::Trail, 2, bare)), (Rows{"2@0", "1@1", "3@1", "3@1", "2@2", "2@2"}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Trail, 1, {.end = 2, .with_path = false})), (Rows{"2@1", "2@3"}));
  EXPECT_EQ(ok(search_rows(g, "(<p>|^<p>)*", PathMode::AllShortest, 2, bare)), (Rows{"2@0", "1@1", "3@1", "3@1"}));
}

TEST(PathShortest, DiamondAnyAndAll) {
  MemGraph g;
  g.add(1, "p", 3);  // e1
  g.add(1, "p", 2);  // e2
  g.add(3, "p", 4);  // e3
  g.add(2, "p", 4);  // e4
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::AnyShortest, 1)), (Rows{"1-e1->3", "1-e2->2", "1-e1->3-e3->4"}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::AllShortest, 1)),
            (Rows{"1-e1->3", "1-e2->2", "1-e1->3-e3->4", "1-e2->2-e4->4"}));
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::AllShortest, 1, {.end = 4})), (Rows{"1-e1->3-e3->4", "1-e2->2-e4->4"}));
}

TEST(PathShortest, AllPathsSortedByHopsAcrossPredecessors) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 4);  // e2
  g.add(1, "p", 3);  // e3
  g.add(3, "p", 4);  // e4
  g.add(1, "p", 2);  // e5: a second statement to node 2
  EXPECT_EQ(ok(search_rows(g, "<p>/<p>", PathMode::AllShortest, 1)),
            (Rows{"1-e1->2-e2->4", "1-e3->3-e4->4", "1-e5->2-e2->4"}));
}

TEST(PathShortest, SameNodeInTwoAcceptingStates) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(1, "q", 2);  // e2
  // p/r? and q both reach 2 at distance 1 in different DFA states.
  EXPECT_EQ(ok(search_rows(g, "<p>/<r>?|<q>", PathMode::AnyShortest, 1)), (Rows{"1-e1->2"}));
  EXPECT_EQ(ok(search_rows(g, "<p>/<r>?|<q>", PathMode::AllShortest, 1)), (Rows{"1-e1->2", "1-e2->2"}));
}

TEST(PathModes, MaxHopsZeroGivesOnlyTheStart) {
  MemGraph g = cycle();
  for (auto mode : {PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest})
    EXPECT_EQ(ok(search_rows(g, "<p>*", mode, 1, {.max_hops = 0})), (Rows{"1"}));
  EXPECT_EQ(ok(search_rows(g, "<p>*", PathMode::Reach, 1, {.max_hops = 0})), (Rows{"1@0"}));
}

// An expression that accepts the empty path still searches for an end other than the start.
TEST(PathModes, EndOtherThanStartUnderAnExpressionAcceptingTheEmptyPath) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 3);  // e2
  struct Case { const char* expr; PathMode mode; std::uint64_t end; Rows rows; };
  const Case cases[] = {
      {"<p>*", PathMode::Reach, 3, {"3@2"}},
      {"<p>?", PathMode::Reach, 2, {"2@1"}},
      {"<p>?", PathMode::Reach, 3, {}},
      {"<p>*", PathMode::Trail, 3, {"1-e1->2-e2->3"}},
      {"<p>*", PathMode::AnyShortest, 3, {"1-e1->2-e2->3"}},
      {"<p>*", PathMode::AllShortest, 2, {"1-e1->2"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ok(search_rows(g, c.expr, c.mode, 1, {.end = c.end})), c.rows)
        << c.expr << " mode " << static_cast<int>(c.mode) << " end " << c.end;
}

TEST(PathModes, StartWithoutNeighbours) {
  MemGraph g = cycle();
  for (auto mode : {PathMode::Reach, PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest}) {
    int before = g.fetches;
    EXPECT_EQ(ok(search_rows(g, "<p>+", mode, 3)), Rows{});
    EXPECT_EQ(g.fetches - before, 1);
  }
}

TEST(PathModes, SinkStopEndsSuccessfullyAfterOneRow) {
  MemGraph g = cycle();
  for (auto mode : {PathMode::Reach, PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest})
    EXPECT_EQ(ok(search_rows(g, "<p>*", mode, 1, {.stop_after = 1})).size(), 1u);
}

TEST(PathModes, BudgetAllowsExactlyItsCount) {
  MemGraph g = cycle();
  // REACH counts (1,s0), (2,s1), (1,s1): three items.
  EXPECT_EQ(ok(search_rows(g, "<p>+", PathMode::Reach, 1, {.budget = 3})).size(), 2u);
  auto over = search_rows(g, "<p>+", PathMode::Reach, 1, {.budget = 2});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "path search exceeds the limit of 2 search states");
  for (auto mode : {PathMode::Reach, PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest}) {
    auto zero = search_rows(g, "<p>*", mode, 1, {.budget = 0});
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().is<qn_core::error::PathLimitExceeded>());
  }
}

// The rows a search hands out are kept until it ends: a row that carries its path counts the
// path's nodes against the budget, besides the states. ALL_SHORTEST builds every path to sort
// them, with or without the rows carrying them.
TEST(PathModes, RowsWithTheirPathCountTheirNodes) {
  MemGraph g = cycle();
  struct Case {
    PathMode mode;
    std::uint64_t with_path, without;
  };
  // <p>* from 1 finds "1", "1-e1->2" and, as a trail, "1-e1->2-e2->1"; TRAIL has three items,
  // the shortest modes two search nodes.
  const Case cases[] = {{PathMode::Trail, 3 + 1 + 2 + 3, 3},
                        {PathMode::AnyShortest, 2 + 1 + 2, 2},
                        {PathMode::AllShortest, 2 + 1 + 2, 2 + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_TRUE(search_rows(g, "<p>*", c.mode, 1, {.budget = c.with_path}));
    auto over = search_rows(g, "<p>*", c.mode, 1, {.budget = c.with_path - 1});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), fmt::format("path search exceeds the limit of {} search states", c.with_path - 1));
    EXPECT_TRUE(search_rows(g, "<p>*", c.mode, 1, {.budget = c.without, .with_path = false}));
    EXPECT_FALSE(search_rows(g, "<p>*", c.mode, 1, {.budget = c.without - 1, .with_path = false}));
  }
}

// Twelve nodes with two statements out of each, to 7i+1 and i+3 (mod 12), and a loop: from one
// node, tens of thousands of trails of up to 25 hops, each one search item. Their rows hold far
// more than the search's items, and meet the budget before the items do.
TEST(PathTrail, ManyLongTrailsMeetTheBudgetWithTheirRows) {
  MemGraph g;
  for (int i = 0; i < 12; ++i) {
    g.add(i + 1, "R", (7 * i + 1) % 12 + 1);
    g.add(i + 1, "R", (i + 3) % 12 + 1);
  }
  g.add(1, "R", 1);
  const Rows ends = ok(search_rows(g, "<R>*", PathMode::Trail, 3, {.with_path = false}));
  ASSERT_EQ(ends.size(), 65717u);  // every item is an accepted trail, so a row
  std::uint64_t nodes = 0;
  for (const std::string& e : ends) nodes += std::stoull(e.substr(e.find('@') + 1)) + 1;
  const std::uint64_t need = ends.size() + nodes;
  ASSERT_GT(need, 1000000u);
  auto over = search_rows(g, "<R>*", PathMode::Trail, 3);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is<qn_core::error::PathLimitExceeded>());
  EXPECT_FALSE(search_rows(g, "<R>*", PathMode::Trail, 3, {.budget = need - 1}));
  EXPECT_EQ(ok(search_rows(g, "<R>*", PathMode::Trail, 3, {.budget = need})).size(), ends.size());
}

// A cap (the engine's hop limit standing in for a larger bound) fails the search it cuts short,
// and only that one; a plain bound cuts quietly.
TEST(PathModes, ACapFailsOnlyASearchItCutsShort) {
  MemGraph chain;  // 1 -p-> 2 -p-> 3 -p-> 4
  for (int i = 1; i < 4; ++i) chain.add(i, "p", i + 1);
  const std::string cut =
      "path search stopped at the limit of 2 hops (option pathMaxHops) with relationships left to follow; raise "
      "pathMaxHops or give the pattern an upper bound within it";
  for (auto mode : {PathMode::Reach, PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Rows all = mode == PathMode::Reach ? Rows{"2@1", "3@2", "4@3"}
                                             : Rows{"1-e1->2", "1-e1->2-e2->3", "1-e1->2-e2->3-e3->4"};
    EXPECT_EQ(ok(search_rows(chain, "<p>+", mode, 1, {.max_hops = 3, .capped = true})), all);
    EXPECT_EQ(ok(search_rows(chain, "<p>+", mode, 1, {.max_hops = 2})), Rows(all.begin(), all.begin() + 2));
    auto r = search_rows(chain, "<p>+", mode, 1, {.max_hops = 2, .capped = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), cut);
    // Only moves the expression allows count: after `<p>/<p>` the automaton accepts no more.
    EXPECT_EQ(ok(search_rows(chain, "<p>/<p>", mode, 1, {.max_hops = 2, .capped = true})),
              (Rows{mode == PathMode::Reach ? "3@2" : "1-e1->2-e2->3"}));
  }
  // The shortest modes stop at the end node before the cap; TRAIL goes on and meets it.
  EXPECT_EQ(ok(search_rows(chain, "<p>+", PathMode::AnyShortest, 1, {.end = 3, .max_hops = 2, .capped = true})),
            (Rows{"1-e1->2-e2->3"}));
  EXPECT_FALSE(search_rows(chain, "<p>+", PathMode::Trail, 1, {.end = 3, .max_hops = 2, .capped = true}));
  // Moves back to a (node, state) already seen, or over a statement the trail holds, lead
  // nowhere new: a -p-> b -p-> a under a cap of 2 completes in every mode, a cap of 1 fails.
  MemGraph g = cycle();
  for (auto mode : {PathMode::Reach, PathMode::Trail, PathMode::AnyShortest, PathMode::AllShortest}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_TRUE(search_rows(g, "<p>+", mode, 1, {.max_hops = 2, .capped = true}));
    EXPECT_FALSE(search_rows(g, "<p>+", mode, 1, {.max_hops = 1, .capped = true}));
  }
}

// A bounded repetition counts its hops in its states, so a node met again later is met in a
// new state; one its earlier visit covers is not searched again. Around a ring the search ends
// with the ring, well within a cap, whatever bound the pattern wrote.
TEST(PathShortest, BoundedRepetitionVisitsEachNodeOnce) {
  MemGraph ring;  // 1 -p-> 2 -p-> ... -p-> 10 -p-> 1
  for (int i = 1; i <= 10; ++i) ring.add(i, "p", i % 10 + 1);
  Rows all;
  for (int i = 2; i <= 10; ++i) all.push_back(std::to_string(i) + "@" + std::to_string(i - 1));
  all.push_back("1@10");
  for (auto mode : {PathMode::AnyShortest, PathMode::AllShortest}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The root and one search node per node met, 11 items, and for ALL_SHORTEST the nodes of
    // the ten paths built, of 1 to 10 hops: the whole budget.
    const std::uint64_t budget = mode == PathMode::AnyShortest ? 11 : 11 + 65;
    const path_test::Run capped{.max_hops = 15, .capped = true, .budget = budget, .with_path = false};
    EXPECT_EQ(ok(search_rows(ring, "<p>{1,30}", mode, 1, capped)), all);
    path_test::Run to_end = capped;
    to_end.end = 7;
    EXPECT_EQ(ok(search_rows(ring, "<p>{1,30}", mode, 1, to_end)), (Rows{"7@6"}));
    // An end the ring never reaches: nothing was cut, so no row and no error.
    to_end.end = 99;
    EXPECT_EQ(ok(search_rows(ring, "<p>{1,30}", mode, 1, to_end)), Rows{});
  }
}

// Below a lower bound above one, a shortest walk may pass a node twice; those visits are kept.
TEST(PathShortest, LowerBoundKeepsTheRevisitsItNeeds) {
  MemGraph g;
  g.add(1, "p", 2);  // e1
  g.add(2, "p", 1);  // e2
  g.add(2, "p", 3);  // e3
  EXPECT_EQ(ok(search_rows(g, "<p>{3,4}", PathMode::AnyShortest, 1)),
            (Rows{"1-e1->2-e2->1-e1->2", "1-e1->2-e2->1-e1->2-e2->1", "1-e1->2-e2->1-e1->2-e3->3"}));
  EXPECT_EQ(ok(search_rows(g, "<p>{3,4}", PathMode::AllShortest, 1, {.end = 3})),
            (Rows{"1-e1->2-e2->1-e1->2-e3->3"}));
}

// A graph with cycles, self-loops (4, 7 and 8 alone) and two statements 2 -> 3, for the searches
// checked against every walk or trail.
struct Edge {
  std::uint64_t s, o;
};
const std::vector<Edge> kEdges = {{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 4}, {2, 5}, {5, 3},
                                  {1, 5}, {5, 6}, {6, 2}, {6, 7}, {2, 3}, {7, 7}, {8, 8}};
MemGraph edge_graph() {
  MemGraph g;
  for (const Edge& e : kEdges) g.add(e.s, "p", e.o);
  return g;
}
struct BoundCase {
  const char* text;
  std::uint32_t min, max;
  bool both_ways;
};

// Against every walk of the graph up to the bound: each end at its fewest hops, once (any) or
// once per walk of that length (all), for bounds with and without a lower bound above one.
TEST(PathShortest, BoundedSearchesMatchEveryWalk) {
  const auto& edges = kEdges;
  MemGraph g = edge_graph();
  const BoundCase cases[] = {{"<p>{1,5}", 1, 5, false},       {"<p>{2,4}", 2, 4, false},
                        {"<p>{0,3}", 0, 3, false},       {"(<p>|^<p>){1,4}", 1, 4, true},
                        {"(<p>|^<p>){3,4}", 3, 4, true}, {"^<p>{1,6}", 1, 6, false}};
  for (const BoundCase& c : cases)
    for (std::uint64_t start = 1; start <= 7; ++start) {
      SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(start));
      // walks[h][node]: the number of walks of h hops from the start to the node.
      std::vector<std::map<std::uint64_t, std::uint64_t>> walks(c.max + 1);
      walks[0][start] = 1;
      const bool inverse = c.text[0] == '^';
      for (std::uint32_t h = 0; h < c.max; ++h)
        for (auto [at, n] : walks[h])
          for (const Edge& e : edges) {
            if (e.s == at && (!inverse || c.both_ways)) walks[h + 1][e.o] += n;
            if (e.o == at && (inverse || c.both_ways)) walks[h + 1][e.s] += n;
          }
      Rows any, all;
      std::set<std::uint64_t> done;
      for (std::uint32_t h = c.min; h <= c.max; ++h)
        for (auto [end, n] : walks[h]) {
          if (!done.insert(end).second) continue;
          const std::string row = std::to_string(end) + "@" + std::to_string(h);
          any.push_back(row);
          all.insert(all.end(), n, row);
        }
      const path_test::Run bare{.with_path = false};
      Rows got_any = ok(search_rows(g, c.text, PathMode::AnyShortest, start, bare));
      Rows got_all = ok(search_rows(g, c.text, PathMode::AllShortest, start, bare));
      std::sort(any.begin(), any.end());
      std::sort(all.begin(), all.end());
      std::sort(got_any.begin(), got_any.end());
      std::sort(got_all.begin(), got_all.end());
      EXPECT_EQ(got_any, any);
      EXPECT_EQ(got_all, all);
    }
}

TEST(PathShortest, AllShortestEnumerationStopsAtTheBudget) {
  // 30 layers of two parallel statements: 2^30 shortest paths to the last node.
  MemGraph g;
  for (int i = 0; i < 30; ++i) {
    g.add(i, "p", i + 1);
    g.add(i, "p", i + 1);
  }
  auto r = search_rows(g, "<p>+", PathMode::AllShortest, 0, {.end = 30, .budget = 5000});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path search exceeds the limit of 5000 search states");
}

// Shortest trails never walk one statement twice: a path back to the start is a cycle through
// it, a self-loop read either way round is one path. Walks keep their own answers.
TEST(PathShortestTrail, PathsBackToTheStart) {
  MemGraph loop;  // 1 -e1-> 1
  loop.add(1, "p", 1);
  MemGraph pair;  // 1 -e1-> 2
  pair.add(1, "p", 2);
  MemGraph triangle;  // 1 -e1-> 2 -e2-> 3 -e3-> 1, 1 -e4-> 4
  triangle.add(1, "p", 2);
  triangle.add(2, "p", 3);
  triangle.add(3, "p", 1);
  triangle.add(1, "p", 4);
  MemGraph two;  // 1 -e1-> 2 -e2-> 1
  two.add(1, "p", 2);
  two.add(2, "p", 1);
  const char* both = "(<p>|^<p>){1,15}";
  struct Case {
    MemGraph* g;
    const char* text;
    PathMode mode;
    Rows want;
  };
  const Case cases[] = {
      {&loop, both, PathMode::AllShortestTrail, {"1-e1->1"}},
      {&loop, both, PathMode::AnyShortestTrail, {"1-e1->1"}},
      {&loop, both, PathMode::AllShortest, {"1-e1->1", "1<-e1-1"}},
      {&pair, both, PathMode::AnyShortestTrail, {}},
      {&pair, both, PathMode::AllShortestTrail, {}},
      {&pair, both, PathMode::AnyShortest, {"1-e1->2<-e1-1"}},
      {&triangle, both, PathMode::AnyShortestTrail, {"1-e1->2-e2->3-e3->1"}},
      {&triangle, both, PathMode::AllShortestTrail, {"1-e1->2-e2->3-e3->1", "1<-e3-3<-e2-2<-e1-1"}},
      {&triangle, "<p>{1,15}", PathMode::AllShortestTrail, {"1-e1->2-e2->3-e3->1"}},
      {&two, both, PathMode::AllShortestTrail, {"1-e1->2-e2->1", "1<-e2-2<-e1-1"}},
      {&two, "^<p>{1,3}", PathMode::AnyShortestTrail, {"1<-e2-2<-e1-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(static_cast<int>(c.mode)));
    EXPECT_EQ(ok(search_rows(*c.g, c.text, c.mode, 1, {.end = 1})), c.want);
  }
  // Without an end the cycle comes after the rows of fewer hops.
  EXPECT_EQ(ok(search_rows(triangle, both, PathMode::AnyShortestTrail, 1)),
            (Rows{"1-e1->2", "1<-e3-3", "1-e4->4", "1-e1->2-e2->3-e3->1"}));
  EXPECT_EQ(ok(search_rows(pair, both, PathMode::AllShortestTrail, 1)), (Rows{"1-e1->2"}));
  // A lower bound of zero has the empty path.
  EXPECT_EQ(ok(search_rows(triangle, "(<p>|^<p>){0,15}", PathMode::AllShortestTrail, 1, {.end = 1})), (Rows{"1"}));
}

TEST(PathShortestTrail, HopBoundAndCapOnTheWayBack) {
  MemGraph ring;  // 1 - 2 - ... - 6 - 1, undirected
  for (int i = 1; i <= 6; ++i) ring.add(i, "p", i % 6 + 1);
  const char* both = "(<p>|^<p>)+";
  for (auto mode : {PathMode::AnyShortestTrail, PathMode::AllShortestTrail}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(ok(search_rows(ring, both, mode, 1, {.end = 1, .max_hops = 6, .with_path = false})).size(),
              mode == PathMode::AnyShortestTrail ? 1u : 2u);
    // A bound of five leaves the ring out; a cap of five cuts it and says so.
    EXPECT_EQ(ok(search_rows(ring, both, mode, 1, {.end = 1, .max_hops = 5})), Rows{});
    auto cut = search_rows(ring, both, mode, 1, {.end = 1, .max_hops = 5, .capped = true});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code(), qn_core::error::Code::PathLimitExceeded);
  }
}

TEST(PathShortestTrail, ExpressionsThatDoNotAcceptByLengthAreRefused) {
  MemGraph g = cycle();
  auto r = search_rows(g, "<p>/<q>", PathMode::AnyShortestTrail, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), qn_core::error::Code::Unsupported);
}

// Against every trail of the graph up to the bound: each end at the fewest hops of a trail to
// it, once (any) or once per trail of that length (all).
TEST(PathShortestTrail, SearchesMatchEveryTrail) {
  const auto& edges = kEdges;
  MemGraph g = edge_graph();
  const BoundCase cases[] = {{"<p>{1,5}", 1, 5, false},       {"(<p>|^<p>){1,4}", 1, 4, true},
                        {"(<p>|^<p>){0,3}", 0, 3, true}, {"(<p>|^<p>){1,6}", 1, 6, true},
                        {"^<p>{1,6}", 1, 6, false},      {"(<p>|^<p>)+", 1, 8, true}};
  for (const BoundCase& c : cases)
    for (std::uint64_t start = 1; start <= 8; ++start) {
      SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(start));
      const bool inverse = c.text[0] == '^';
      // best[node]: (fewest hops, number of trails of that many hops)
      std::map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> best;
      std::vector<bool> used(edges.size());
      auto walk = [&](auto&& self, std::uint64_t at, std::uint32_t hops) -> void {
        if (hops >= c.min) {
          auto [it, fresh] = best.try_emplace(at, hops, 0);
          if (hops < it->second.first) it->second = {hops, 0};
          if (hops == it->second.first) ++it->second.second;
        }
        if (hops == c.max) return;
        for (std::size_t k = 0; k < edges.size(); ++k) {
          if (used[k]) continue;
          const Edge& e = edges[k];
          std::uint64_t to = 0;
          if (e.s == at && (!inverse || c.both_ways)) to = e.o;
          else if (e.o == at && (inverse || c.both_ways)) to = e.s;
          if (to == 0) continue;
          used[k] = true;
          self(self, to, hops + 1);
          used[k] = false;
        }
      };
      walk(walk, start, 0);
      Rows any, all;
      for (auto [end, hc] : best) {
        const std::string row = std::to_string(end) + "@" + std::to_string(hc.first);
        any.push_back(row);
        all.insert(all.end(), hc.second, row);
      }
      const path_test::Run bare{.max_hops = c.max, .with_path = false};
      Rows got_any = ok(search_rows(g, c.text, PathMode::AnyShortestTrail, start, bare));
      Rows got_all = ok(search_rows(g, c.text, PathMode::AllShortestTrail, start, bare));
      std::sort(got_any.begin(), got_any.end());
      std::sort(got_all.begin(), got_all.end());
      std::sort(all.begin(), all.end());
      EXPECT_EQ(got_any, any);
      EXPECT_EQ(got_all, all);
    }
}

}  // namespace
