/*
 * Checks the SQL condition text and the bound parameters that view::scan_predicates writes for
 * each time view over the row alias it is given. The transaction-time conditions use t_add and
 * t_ret. The optional second view argument adds v_from and v_to conditions that test a valid-time
 * point, with a null bound meaning open.
 */
#include "qn-core/view.h"

#include <gtest/gtest.h>

namespace qn_core {
namespace {

using view::TimeView;

// history with no valid time adds no condition and no parameter, so it yields an empty string.
TEST(ScanPredicates, WritesTheConditionsOfEachView) {
  struct Case {
    TimeView view;
    std::string sql;
    std::vector<SqlValue> params;
  };
  const Case cases[] = {
      {TimeView::now(), "a.t_ret IS NULL", {}},
      {TimeView::history(), "", {}},
      {TimeView::as_of_tx(5), "a.t_add <= ?1 AND (a.t_ret IS NULL OR a.t_ret > ?1)", {SqlValue::integer(5)}},
      {TimeView::as_of_instant(1700),
       "a.t_add <= (SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ?1) AND (a.t_ret IS NULL OR a.t_ret > "
       "(SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ?1))",
       {SqlValue::integer(1700)}},
      {TimeView::as_of_tx(5, 1000),
       "a.t_add <= ?1 AND (a.t_ret IS NULL OR a.t_ret > ?1) AND (a.v_from IS NULL OR a.v_from <= ?2) AND "
       "(a.v_to IS NULL OR a.v_to > ?2)",
       {SqlValue::integer(5), SqlValue::integer(1000)}},
      {TimeView::now(-3), "a.t_ret IS NULL AND (a.v_from IS NULL OR a.v_from <= ?1) AND (a.v_to IS NULL OR a.v_to > ?1)",
       {SqlValue::integer(-3)}},
      {TimeView::history(7), "(a.v_from IS NULL OR a.v_from <= ?1) AND (a.v_to IS NULL OR a.v_to > ?1)",
       {SqlValue::integer(7)}},
  };
  for (const auto& c : cases) {
    Params params;
    // The parameter number repeats (?1 twice) because the same bound value serves both
    // comparisons.
    EXPECT_EQ(view::scan_predicates(c.view, "a", params), c.sql);
    EXPECT_EQ(params.values(), c.params) << c.sql;
  }
}

// Placeholders continue after the parameters already pushed, so two existing ones make the new
// ones ?3 and ?4.
TEST(ScanPredicates, NumbersAfterTheParamsAlreadyThere) {
  Params params;
  params.push(SqlValue::integer(1));
  params.push(SqlValue::integer(2));
  EXPECT_EQ(view::scan_predicates(TimeView::as_of_tx(9, 4), "t0", params),
            "t0.t_add <= ?3 AND (t0.t_ret IS NULL OR t0.t_ret > ?3) AND (t0.v_from IS NULL OR t0.v_from <= ?4) "
            "AND (t0.v_to IS NULL OR t0.v_to > ?4)");
  EXPECT_EQ(params.size(), 4u);
}

}  // namespace
}  // namespace qn_core
