/*
 * Checks how `resolve` turns a time selection into the `View` a query reads, against an enclosing
 * view and a map of parameters. The small builders below make AS OF, VALID AT and history
 * selections from integers, parameter names, date texts and datetime texts. The first test
 * resolves every case against one base view at transaction 3, so each expected view shows which
 * part came from the selection and which from the base. The second expects every failure to be an
 * evaluation error with an exact message.
 */
#include "qn-cypher/exec/time.h"

#include <gtest/gtest.h>

namespace qn_cypher::exec::time {
namespace {

using qn_ir::view::View;
using value::ValMap;

ast::TimeArg integer(std::int64_t n) { return {ast::TimeArg::Integer{n}, {}}; }
ast::TimeArg param(std::string name) { return {ast::TimeArg::Parameter{std::move(name)}, {}}; }
ast::TimeArg datetime(std::string text) { return {ast::TimeArg::DateTime{std::move(text)}, {}}; }
ast::TimeArg date(std::string text) { return {ast::TimeArg::Date{std::move(text)}, {}}; }

// Fills only the transaction-time part and leaves the valid-time part empty, so the valid time
// comes from the enclosing view.
ast::TimeSel as_of(ast::TimeArg a) { return {std::nullopt, ast::TxSel{ast::TxSel::AsOf{std::move(a)}}, {}}; }
// Fills only the valid-time part, leaving transaction time to the enclosing view.
ast::TimeSel valid_at(ast::TimeArg a) { return {std::move(a), std::nullopt, {}}; }

// 2024-05-01T00:00:00Z
constexpr std::int64_t kMay1 = 1714521600000;

TEST(TimeSelection, ResolvesEachPartAgainstTheEnclosingView) {
  // `d` holds 19844 days, and 19844 × 86,400,000 ms is kMay1, which is why "valid at $d" resolves
  // to the same instant as the date text.
  const ValMap params{{"t", Val::integer(12)},
                      {"at", Val::datetime(kMay1, 120)},
                      {"local", Val::local_datetime(kMay1)},
                      {"d", Val::date(19844)},
                      {"n", Val::null()},
                      {"v", Val::integer(5)}};
  // The base has a transaction but no valid time, so a VALID AT case comes back as transaction 3
  // plus the given instant.
  const View base = View::as_of_tx(3);
  struct Case {
    const char* label;
    ast::TimeSel sel;
    View want;
  };
  // An empty selection changes nothing and yields the base view unchanged.
  const Case cases[] = {
      {"as of 0", as_of(integer(0)), View::as_of_tx(0)},
      {"as of $t", as_of(param("t")), View::as_of_tx(12)},
      {"as of $at", as_of(param("at")), View::as_of_instant(kMay1)},
      {"as of a datetime text", as_of(datetime("2024-05-01T02:00:00+02:00")), View::as_of_instant(kMay1)},
      {"history", {std::nullopt, ast::TxSel{ast::TxSel::History{}}, {}}, View::history()},
      {"valid at a date", valid_at(date("2024-05-01")), View::as_of_tx(3, kMay1)},
      {"valid at a datetime", valid_at(datetime("2024-05-01T02:00:00+02:00")), View::as_of_tx(3, kMay1)},
      {"valid at $d", valid_at(param("d")), View::as_of_tx(3, kMay1)},
      // A date-time without a zone is read in UTC, as a datetime text without one is.
      {"as of $local", as_of(param("local")), View::as_of_instant(kMay1)},
      {"valid at $local", valid_at(param("local")), View::as_of_tx(3, kMay1)},
      {"valid at a datetime without zone", valid_at(datetime("2024-05-01T00:00:00")), View::as_of_tx(3, kMay1)},
      {"valid at 2020-01-01", valid_at(date("2020-01-01")), View::as_of_tx(3, 1577836800000)},
      {"nothing", {}, base},
  };
  for (const auto& c : cases) {
    auto r = resolve(base, params, c.sel);
    // The ASSERT stops before `*r` when resolution fails, and prints the error's message.
    ASSERT_TRUE(r) << c.label << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.label;
  }
  // A selection with only AS OF keeps the enclosing valid time.
  auto r = resolve(View::now(kMay1), params, as_of(integer(7)));
  ASSERT_TRUE(r);
  // The enclosing view's valid time kMay1 survives while its transaction part becomes 7.
  EXPECT_EQ(*r, View::as_of_tx(7, kMay1));
}

TEST(TimeSelection, Errors) {
  // No `t` is given here, so one case checks the missing-parameter message.
  const ValMap params{{"d", Val::date(19844)},
                      {"n", Val::null()},
                      {"v", Val::integer(5)},
                      {"minus", Val::integer(-5)},
                      {"z", Val::zoned_date("2024-03-01Z")},
                      {"s", Val::str("2024-03-01Z")},
                      {"far", Val::date(std::int64_t{1} << 58)}};
  struct Case {
    ast::TimeSel sel;
    std::string message;
  };
  const Case cases[] = {
      {as_of(param("d")), "AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $d holding Date"},
      {as_of(param("n")), "AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $n holding Null"},
      {as_of(param("t")), "missing parameter $t"},
      // A written negative number does not parse; a parameter is held to the same.
      {as_of(param("minus")), "AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $minus holding -5"},
      {as_of(datetime("2024-13-01T00:00:00Z")), "invalid datetime '2024-13-01T00:00:00Z'"},
      {valid_at(param("v")), "VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not $v holding Integer"},
      {valid_at(param("z")), "VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not $z holding a date with a zone; a valid time takes a date without a zone, or a datetime"},
      // The same text as a string is a string.
      {valid_at(param("s")), "VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not $s holding String"},
      {as_of(param("z")), "AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $z holding a date with a zone"},
      {valid_at(date("2024-02-30")), "invalid date '2024-02-30'"},
      // Its midnight lies beyond 64-bit milliseconds: refused, not wrapped to another instant.
      {valid_at(param("far")), "VALID AT date is out of range"},
      // Both parts wrong: the transaction-time part is reported.
      {{param("v"), ast::TxSel{ast::TxSel::AsOf{param("n")}}, {}}, "AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $n holding Null"},
  };
  for (const auto& c : cases) {
    // Resolved under the current view, so each failure comes from the selection itself.
    auto r = resolve(View::now(), params, c.sel);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // Each failure must be an evaluation error, and not some other kind of error.
    EXPECT_TRUE(std::holds_alternative<CypherError::Eval>(r.error())) << c.message;
  }
}

}  // namespace
}  // namespace qn_cypher::exec::time
