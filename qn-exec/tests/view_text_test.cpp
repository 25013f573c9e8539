/*
 * Checks the text form of views. parse_view reads now, history, asOf/<tx or date> and
 * validAt/<date or instant>, alone or paired with a semicolon, into a View, and scan::view_text
 * writes a resolved view back in a form parse_view reads. It also checks the SQL conditions
 * view_predicates builds for a table alias and the parameters it appends.
 */
#include <gtest/gtest.h>

#include "qn-exec/path/view.h"
#include "qn-exec/scan.h"

namespace qn_exec {
namespace {

using path::view::parse_view;
using qn_ir::view::View;
using scan::ResolvedView;

constexpr std::int64_t kNoon = 1709294400000;      // 2024-03-01T12:00:00Z
constexpr std::int64_t kMidnight = 1709251200000;  // 2024-03-01T00:00:00Z

TEST(ParseView, AcceptedForms) {
  // The order of the parts does not matter, the full IRI forms and surrounding whitespace are
  // accepted, a bare date means UTC midnight, an offset is converted to UTC, and asOf takes either
  // a transaction number or an instant.
  const std::pair<std::string_view, View> cases[] = {
      {"now;validAt/2024-03-01T12:00:00Z", View::now(kNoon)},
      {"validAt/2024-03-01T12:00:00Z;now", View::now(kNoon)},
      {"urn:quarnel:qn:now ; urn:quarnel:qn:validAt/2024-03-01T12:00:00Z", View::now(kNoon)},
      {"validAt/2024-03-01", View::now(kMidnight)},
      {"validAt/2024-03-01T13:00:00+01:00", View::now(kNoon)},
      {"\u2003history\n", View::history()},
      {"asOf/0", View::as_of_tx(0)},
      {"asOf/18446744073709551615", View::as_of_tx(18446744073709551615ULL)},
      {"asOf/2024-03-01", View::as_of_instant(kMidnight)},
      {"asOf/2024-03-01T12:00:00.000Z;validAt/1969-12-31", View::as_of_instant(kNoon, -86400000)},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_view(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseView, MalformedTexts) {
  // Each part may appear once, keywords are case-sensitive, and numbers, dates and times must be
  // in range; every failure gives the same message.
  const std::string_view cases[] = {
      "now;history", "now;now", "asOf/1;now", "validAt/2024-01-01;validAt/2024-01-02", "now;", ";now",
      "", " ", "Now", "asof/1", "ValidAt/2024-01-01", "asOf/", "asOf/18446744073709551616",
      "asOf/-1", "validAt/", "validAt/2024-13-01", "validAt/2024-03-01T25:00:00Z", "later",
      "validAt/99999999999999999-01-01",
  };
  for (auto text : cases) {
    auto got = parse_view(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), "malformed view `" + std::string(text) + "`");
  }
}

TEST(ViewText, WritesAndReadsBack) {
  EXPECT_EQ(scan::view_text(ResolvedView::now()), "now");
  EXPECT_EQ(scan::view_text(ResolvedView::history()), "history");
  auto text = scan::view_text(ResolvedView::at(42, kNoon));
  EXPECT_EQ(text, "asOf/42;validAt/2024-03-01T12:00:00.000Z");
  auto back = parse_view(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, View::as_of_tx(42, kNoon));
  // Instants before the epoch and far in the future survive the trip.
  for (std::int64_t ms : {std::int64_t{-1}, std::int64_t{-62135596800001}, std::int64_t{253402300799999}}) {
    auto t = parse_view(scan::view_text(ResolvedView::now(ms)));
    ASSERT_TRUE(t) << ms;
    EXPECT_EQ(t->valid_at, ms);
  }
}

TEST(ViewPredicates, DelegateToTheStoreConditions) {
  qn_core::exec::Params params;
  // History adds no condition and binds nothing.
  EXPECT_TRUE(scan::view_predicates("t0", ResolvedView::history(), params).empty());
  EXPECT_TRUE(params.empty());

  auto now = scan::view_predicates("t1", ResolvedView::now(), params);
  EXPECT_EQ(now, std::vector<std::string>{"t1.t_ret IS NULL"});
  EXPECT_TRUE(params.empty());

  auto asof = scan::view_predicates("t2", ResolvedView::at(7, 1000), params);
  ASSERT_EQ(asof.size(), 1u);
  // Both bounds use numbered parameters, so each value is bound once and read twice: ?1 is the
  // transaction and ?2 the valid instant.
  EXPECT_EQ(asof[0],
            "t2.t_add <= ?1 AND (t2.t_ret IS NULL OR t2.t_ret > ?1) AND "
            "(t2.v_from IS NULL OR t2.v_from <= ?2) AND (t2.v_to IS NULL OR t2.v_to > ?2)");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], qn_core::exec::SqlValue::integer(7));
  EXPECT_EQ(params[1], qn_core::exec::SqlValue::integer(1000));

  // A transaction number beyond every stored one sees the latest state, not nothing.
  qn_core::exec::Params far;
  scan::view_predicates("t3", ResolvedView::at(18446744073709551615ULL), far);
  // With no valid instant only the transaction is bound, and since the largest u64 does not fit a
  // signed 64-bit integer it is clamped to the largest int64.
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0], qn_core::exec::SqlValue::integer(9223372036854775807));
}

}  // namespace
}  // namespace qn_exec
