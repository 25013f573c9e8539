/*
 * Tests the compact text form of a search path. to_json writes node ids as signed integers, and
 * each hop as its eid, predicate id and an "out" or "in" direction, with no blanks. from_json
 * reads that text back, refusing malformed input but skipping hop objects whose keys do not follow
 * that exact form. Virtual hop kinds carry reserved negative predicate ids that virtual_pred_iri
 * maps to system IRIs.
 */
#include <gtest/gtest.h>

#include "qn-exec/path/row.h"

namespace {

using namespace qn_exec::path::row;
using qn_core::ObjectId;
using qn_exec::path::automaton::Dir;

ObjectId id(std::int64_t v) { return ObjectId::from_i64(v); }

TEST(PathJson, WritesCompactText) {
  Path one{{id(17)}, {}};
  EXPECT_EQ(one.to_json(), R"({"nodes":[17],"edges":[]})");
  Path p{{id(17), id(35), id(-5)},
         {Hop{id(19), 32, HopKind::Stored, Dir::Forward},
          Hop{id(51), virtual_pred_id(HopKind::Object), HopKind::Object, Dir::Backward}}};
  // The virtual object predicate prints as a negative signed 64-bit number, not as an unsigned
  // one.
  EXPECT_EQ(p.to_json(),
            R"({"nodes":[17,35,-5],"edges":[{"eid":19,"p":32,"dir":"out"},{"eid":51,"p":-9223372036854775776,"dir":"in"}]})");
}

TEST(PathJson, RoundTripsWithVirtualKinds) {
  Path p{{id(1), id(3), id(5), id(7), id(9)},
         {Hop{id(3), virtual_pred_id(HopKind::Subject), HopKind::Subject, Dir::Backward},
          Hop{id(3), virtual_pred_id(HopKind::Predicate), HopKind::Predicate, Dir::Forward},
          Hop{id(19), 32, HopKind::Stored, Dir::Forward},
          Hop{id(INT64_MIN + 3), INT64_MAX, HopKind::Stored, Dir::Backward}}};
  auto back = Path::from_json(p.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(PathJson, RefusesMalformedText) {
  // 9223372036854775808 is 2^63, one past INT64_MAX, and the eid is wider than 64 bits; both must
  // fail rather than wrap.
  for (std::string_view text : {
           R"({"nodes":[1,2])",                       // no separator
           R"({"nodes":[],"edges":[]})",              // empty node list
           R"({"nodes":[1, 2],"edges":[]})",          // blank in the node list
           R"({"nodes":[1,],"edges":[]})",            // trailing comma
           R"({"nodes":[9223372036854775808],"edges":[]})",
           R"({"nodes":[1],"edges":[{"eid":99999999999999999999,"p":1,"dir":"out"}]})",
           R"({"node":[1],"edges":[]})", "", "{\"nodes\":["}) {
    EXPECT_FALSE(Path::from_json(text)) << text;
  }
  // A leading plus sign is accepted on node ids, as is a minus.
  auto plus = Path::from_json(R"({"nodes":[+5,-6],"edges":[]})");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->nodes, (std::vector<ObjectId>{id(5), id(-6)}));
}

TEST(PathJson, UnrecognisedHopObjectsAreLeftOut) {
  // The first hop lists its keys out of order and the second has a blank after "eid":; only the
  // third is kept, and the path itself still parses.
  auto p = Path::from_json(
      R"({"nodes":[1,2,3],"edges":[{"p":2,"eid":1,"dir":"out"},{"eid": 1,"p":2,"dir":"in"},{"eid":4,"p":2,"dir":"in"}]})");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->edges.size(), 1u);
  EXPECT_EQ(p->edges[0].eid, id(4));
  EXPECT_EQ(p->edges[0].dir, Dir::Backward);
}

TEST(PathJson, VirtualPredicateIris) {
  EXPECT_EQ(virtual_pred_iri(static_cast<std::int64_t>(0x8000000000000010ULL)), "urn:quarnel:sys:subject");
  EXPECT_EQ(virtual_pred_iri(-9223372036854775776), "urn:quarnel:sys:object");
  EXPECT_EQ(virtual_pred_iri(-9223372036854775760), "urn:quarnel:sys:predicate");
  // Zero and the bare high bit name no virtual predicate.
  EXPECT_FALSE(virtual_pred_iri(0));
  EXPECT_FALSE(virtual_pred_iri(static_cast<std::int64_t>(0x8000000000000000ULL)));
}

}  // namespace
