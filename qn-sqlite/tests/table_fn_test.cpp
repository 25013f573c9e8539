/*
 * Tests table-valued functions that SQLite reads as virtual tables. It covers the pure helpers
 * quote, schema and plan_index, the built-in rarray and qn_term_rows lists, plain functions whose
 * body turns arguments into rows, and connection functions whose body runs SQL on the calling
 * executor. The TableFnTest fixture opens a fresh writer for each test and registers functions
 * through its registry. Each body call appends the arguments it got to `seen`, so a test can check
 * what the planner passed: the declared arguments in order, missing ones as NULL, then the wanted
 * `end` of an equality, then a read flag for lazy columns.
 */
#include "qn-sqlite/table_fn.h"

#include <gtest/gtest.h>


#include "qn-sqlite/tests/temp_dir.h"

namespace qn_sqlite {
namespace {

using qn_core::Executor;
using qn_core::Params;
using qn_core::exec::ConnTableFunction;
using qn_core::exec::TableFunction;
using qn_core::exec::TableRows;
using table_fn::Constraint;
using namespace std::chrono_literals;

using Rows = std::vector<std::vector<SqlValue>>;

// Shorthands for integer and text cells used in the expected rows.
SqlValue i(std::int64_t v) { return SqlValue::integer(v); }
SqlValue t(std::string v) { return SqlValue::text(std::move(v)); }

// Each test gets a fresh writer on its own file; dir_ is declared first, so it is destroyed after
// db closes.
class TableFnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = host.open_writer(dir_.file("db"), 1s);
    ASSERT_TRUE(w) << w.error().message();
    db = std::move(*w);
  }

  // A failed query is recorded as a non-fatal expectation and yields empty rows, so the test goes
  // on and also fails its comparison.
  Rows rows(std::string_view sql, std::vector<SqlValue> params = {}) {
    auto r = db->rows(sql, Params(std::move(params)));
    EXPECT_TRUE(r) << sql << ": " << r.error().message();
    return r ? *r : Rows{};
  }

  // Registers `name` with `args` and `columns` whose body records its arguments and returns
  // `out`.
  void register_plain(std::string name, std::vector<std::string> args, std::vector<std::string> columns, TableRows out,
                      std::string error = "") {
    using Body = std::function<std::expected<TableRows, std::string>(std::span<const SqlValue>)>;
    // The body captures `out` and `error` by copy and the fixture by pointer, so it records into
    // this fixture's `seen` before deciding. A non-empty error makes every call fail with that
    // text.
    auto body = std::make_shared<const Body>([this, out, error](std::span<const SqlValue> a)
                                                 -> std::expected<TableRows, std::string> {
      seen.emplace_back(a.begin(), a.end());
      if (!error.empty()) return std::unexpected(error);
      return out;
    });
    // TableFunction takes name, argument names, column names and body, in that order.
    ASSERT_TRUE(db->registry()->register_table(TableFunction{std::move(name), std::move(args), std::move(columns), body}));
  }

  using ConnFn = std::function<qn_core::Result<TableRows>(Executor&, std::span<const SqlValue>)>;
  // `eq` names the output columns whose equality may be handed to the body; one test passes the
  // name "nope" as well, and registration still succeeds.
  void register_conn(std::string name, std::vector<std::string> args, std::vector<std::string> columns,
                     std::vector<std::string> eq, ConnFn fn) {
    auto r = db->registry()->register_conn_table(ConnTableFunction{std::move(name), std::move(args), std::move(columns),
                                                                   std::move(eq), std::make_shared<const ConnFn>(std::move(fn))});
    ASSERT_TRUE(r) << r.error().message();
  }

  testing::TempDir dir_;
  SqliteHost host;
  std::unique_ptr<Executor> db;
  // One entry per body call, in call order, holding the arguments the body received.
  Rows seen;
};

// The name is wrapped in double quotes and each inner quote is doubled; an empty name becomes two
// quotes.
TEST(TableFn, QuoteDoublesInnerQuotes) {
  EXPECT_EQ(table_fn::quote("end"), "\"end\"");
  EXPECT_EQ(table_fn::quote("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(table_fn::quote(""), "\"\"");
}

// Output columns come first, then each argument as a HIDDEN column named arg_<name>, all quoted,
// so an argument never clashes with a column of the same name such as "start".
TEST(TableFn, SchemaOfThePathFunction) {
  table_fn::Spec spec{"qn_path", {"start", "path", "mode", "max_hops", "view"}, {"start", "end", "hops", "path_json"}, {}, {}};
  EXPECT_EQ(table_fn::schema(spec),
            "CREATE TABLE x(\"start\", \"end\", \"hops\", \"path_json\", \"arg_start\" HIDDEN, \"arg_path\" HIDDEN, "
            "\"arg_mode\" HIDDEN, \"arg_max_hops\" HIDDEN, \"arg_view\" HIDDEN)");
}

// plan_index gets the column and argument counts, the equality columns and SQLite's constraints,
// and returns argv positions, omit flags, an idx_num bitmask, cost and rows.
TEST(TableFn, PlanIndex) {
  // Two output columns (0, 1), two arguments (columns 2, 3), equality handed over on column 1.
  const unsigned eq[] = {1};
  // A constraint is given as column, usable flag and equality flag; `unusable` means the planner
  // must reject this plan.
  struct Case {
    const char* name;
    std::vector<Constraint> cs;
    bool unusable;
    std::vector<int> argv;
    std::vector<bool> omit;
    int idx;
    std::int64_t rows;  // an equality column narrows the rows; the cost stays 10 in every plan
  };
  // Traces: in "argument and end", column 2 (argument 0) gets argv 1 and bit 0, and column 1 (the
  // equality column) gets argv 2 and bit 2, giving 0b101. The end stays un-omitted so SQLite
  // rechecks it, and rows drops to 1. A second equality on the same argument takes the slot and
  // the earlier one gets 0. A lone unusable argument with nothing usable for it makes the plan
  // unusable. Ranges, rowid, columns past the arguments, and equality on a column not listed in eq
  // all get 0.
  const Case cases[] = {
      {"both arguments", {{3, true, true}, {2, true, true}}, false, {2, 1}, {true, true}, 0b11, 10},
      {"argument and end", {{1, true, true}, {2, true, true}}, false, {2, 1}, {false, true}, 0b101, 1},
      {"later equality wins", {{2, true, true}, {2, true, true}}, false, {0, 1}, {false, true}, 0b1, 10},
      {"no constraints", {}, false, {}, {}, 0, 10},
      {"unusable argument, other missing", {{2, false, true}}, true, {}, {}, 0, 0},
      {"unusable then usable", {{2, false, true}, {2, true, true}, {3, true, true}}, false, {0, 1, 2},
       {false, true, true}, 0b11, 10},
      {"unusable but all supplied", {{2, true, true}, {3, true, true}, {3, false, true}}, false, {1, 2, 0},
       {true, true, false}, 0b11, 10},
      {"range on argument ignored", {{2, true, false}}, false, {0}, {false}, 0, 10},
      {"range on end left to SQLite", {{1, true, false}, {0, true, true}}, false, {0, 0}, {false, false}, 0, 10},
      {"rowid and beyond arguments ignored", {{-1, true, true}, {7, false, true}}, false, {0, 0}, {false, false}, 0, 10},
  };
  // Lazy columns 1 and 70 (beyond 63: SQLite's bit 63 stands for all of them).
  const unsigned lazy[] = {1, 70};
  // `reads` has one character per lazy column, '1' when SQLite's used-column mask covers it: 0b10
  // covers column 1 only. Bit 63 stands for every column from 63 up, so it covers column 70 only.
  const std::pair<std::uint64_t, const char*> used[] = {
      {0b01, "00"}, {0b10, "10"}, {std::uint64_t{1} << 63, "01"}, {~std::uint64_t{0}, "11"}};
  for (const auto& [mask, reads] : used)
    EXPECT_EQ(table_fn::plan_index(2, 2, eq, {}, lazy, mask).reads, reads) << mask;
  // With no lazy columns the reads string is empty whatever the mask.
  EXPECT_EQ(table_fn::plan_index(2, 2, eq, {}).reads, "");
  for (const auto& c : cases) {
    const auto plan = table_fn::plan_index(2, 2, eq, c.cs);
    EXPECT_EQ(plan.unusable, c.unusable) << c.name;
    if (c.unusable) continue;
    EXPECT_EQ(plan.argv_index, c.argv) << c.name;
    EXPECT_EQ(plan.omit, c.omit) << c.name;
    EXPECT_EQ(plan.idx_num, c.idx) << c.name;
    // The cost is 10 in every plan; only the row estimate varies.
    EXPECT_EQ(plan.cost, 10.0) << c.name;
    EXPECT_EQ(plan.rows, c.rows) << c.name;
  }
}

TEST_F(TableFnTest, RarrayYieldsTheBoundList) {
  const auto list = SqlValue::int_array({5, -3, 5, 9223372036854775807LL});
  // Duplicates and the largest 64-bit integer pass through. rowid counts from 1, and the pointer
  // column reads NULL.
  EXPECT_EQ(rows("SELECT value, rowid, pointer FROM rarray(?1)", {list}),
            (Rows{{i(5), i(1), SqlValue::null()},
                  {i(-3), i(2), SqlValue::null()},
                  {i(5), i(3), SqlValue::null()},
                  {i(9223372036854775807LL), i(4), SqlValue::null()}}));
  const std::pair<const char*, SqlValue> empty[] = {
      {"empty list", SqlValue::int_array({})}, {"NULL", SqlValue::null()}, {"integer", i(3)}, {"text", t("1,2")}};
  // An empty list, NULL, a plain integer and a text each give no rows rather than an error.
  for (const auto& [name, arg] : empty) EXPECT_EQ(rows("SELECT value FROM rarray(?1)", {arg}), Rows{}) << name;
  // Used with no argument at all, the table is empty.
  EXPECT_EQ(rows("SELECT value FROM rarray", {}), Rows{});
  // A list of values of any kind keeps each value's type, so IN compares as SQL compares them.
  const auto values = SqlValue::value_array({i(1), SqlValue::real(2.5), t("9223372036854775808"), SqlValue::null()});
  EXPECT_EQ(rows("SELECT value, typeof(value) FROM rarray(?1)", {values}),
            (Rows{{i(1), t("integer")}, {SqlValue::real(2.5), t("real")}, {t("9223372036854775808"), t("text")},
                  {SqlValue::null(), t("null")}}));
  // 1.0 equals integer 1, so the first gives 1. The large real matches nothing in a list that
  // holds NULL, so it gives NULL. The text '1' against the integer 1 gives 0.
  EXPECT_EQ(rows("SELECT 1.0 IN (SELECT value FROM rarray(?1)), 9.223372036854775808e18 IN (SELECT value FROM rarray(?1)),"
                 " '1' IN (SELECT value FROM rarray(?2))",
                 {values, SqlValue::value_array({i(1)})}),
            (Rows{{i(1), SqlValue::null(), i(0)}}));
}

TEST_F(TableFnTest, TermRowsFindARowByItsIdentifier) {
  // Three rows of five values, ascending by id, with two rows under one id.
  const auto list = SqlValue::value_array({i(2), t("a"), SqlValue::null(), t("en"), SqlValue::null(),  //
                                           i(5), t("b"), SqlValue::real(1.5), SqlValue::null(), t("urn:dt"),
                                           i(5), t("c"), SqlValue::null(), SqlValue::null(), SqlValue::null()});
  // The flat list is read five values per row as id, lex, num, lang, dt, with rowid counting from
  // 1.
  EXPECT_EQ(rows("SELECT id, lex, num, lang, dt, rowid FROM qn_term_rows(?1)", {list}),
            (Rows{{i(2), t("a"), SqlValue::null(), t("en"), SqlValue::null(), i(1)},
                  {i(5), t("b"), SqlValue::real(1.5), SqlValue::null(), t("urn:dt"), i(2)},
                  {i(5), t("c"), SqlValue::null(), SqlValue::null(), SqlValue::null(), i(3)}}));
  // Each key as SQL's `=` takes it beside a column of integers: a real or a text that reads as
  // the integer finds it too.
  const std::pair<SqlValue, Rows> keys[] = {
      {i(2), {{t("a")}}}, {i(5), {{t("b")}, {t("c")}}}, {i(1), {}}, {i(3), {}}, {i(9), {}},
      {SqlValue::real(5.0), {{t("b")}, {t("c")}}}, {t("5"), {{t("b")}, {t("c")}}}, {t("x"), {}},
      {SqlValue::null(), {}}};
  // Ids 1, 3 and 9 lie between or outside the stored ids and find nothing; 5.0 and '5' find both
  // id-5 rows; 'x' and NULL find none.
  for (const auto& [key, want] : keys)
    EXPECT_EQ(rows("SELECT lex FROM qn_term_rows(?1) WHERE id = ?2", {list, key}), want) << key.debug();
  // A reader correlated with an outer row finds its row among a term table's.
  ASSERT_TRUE(db->execute_batch("CREATE TABLE term(id INTEGER PRIMARY KEY, lex, num, lang, dt);"
                                "INSERT INTO term VALUES (1, 'stored', NULL, NULL, NULL);"));
  // For each list element, the subquery looks the id up in the stored table united with the list
  // rows. Id 4 is in neither, so its scalar subquery reads NULL.
  EXPECT_EQ(rows("SELECT k.value, (SELECT d.lex FROM (SELECT id, lex, num, lang, dt FROM term UNION ALL SELECT id, lex, "
                 "num, lang, dt FROM qn_term_rows(?1)) AS d WHERE d.id = k.value) FROM rarray(?2) AS k",
                 {list, SqlValue::int_array({1, 2, 4})}),
            (Rows{{i(1), t("stored")}, {i(2), t("a")}, {i(4), SqlValue::null()}}));
  EXPECT_EQ(rows("SELECT lex FROM qn_term_rows", {}), Rows{});
  // Like the other table functions, it exists only under its own name; a named instance cannot be
  // created.
  EXPECT_FALSE(db->execute("CREATE VIRTUAL TABLE r3 USING qn_term_rows", {}));
}

TEST_F(TableFnTest, RarrayDrivesAJoin) {
  ASSERT_TRUE(db->execute_batch(
      "CREATE TABLE triple(s INTEGER, o INTEGER); CREATE INDEX triple_s ON triple(s);"
      "INSERT INTO triple VALUES (1, 10), (2, 20), (2, 21), (3, 30);"));
  const std::string sql =
      "SELECT t.s, t.o FROM rarray(?1) AS r CROSS JOIN triple AS t WHERE t.s = r.value ORDER BY t.o";
  // Element 4 has no triple row, so only 2 and 3 produce rows, ordered by o.
  EXPECT_EQ(rows(sql, {SqlValue::int_array({2, 3, 4})}), (Rows{{i(2), i(20)}, {i(2), i(21)}, {i(3), i(30)}}));
  // The index on s serves the lookup per list element.
  auto plan = rows("EXPLAIN QUERY PLAN " + sql, {SqlValue::int_array({2})});
  std::string details;
  for (const auto& r : plan) details += *r[3].as_text() + "\n";
  EXPECT_NE(details.find("USING INDEX triple_s"), std::string::npos) << details;
  // The same statement serves another list.
  EXPECT_EQ(rows(sql, {SqlValue::int_array({1})}), (Rows{{i(1), i(10)}}));
}

TEST_F(TableFnTest, PlainFunctionRowsAndArguments) {
  // The column name y"z checks quoting in the declared schema. The int array cell reads as NULL.
  // rowid counts from 0 here, and the hidden arg_a column reads NULL even though 7 was passed.
  register_plain("pairs", {"a", "b"}, {"x", "y\"z"}, {{i(1), t("")}, {SqlValue::blob({}), SqlValue::int_array({1})}});
  EXPECT_EQ(rows("SELECT x, \"y\"\"z\", typeof(x), typeof(\"y\"\"z\"), rowid, arg_a FROM pairs(7, 'b')"),
            (Rows{{i(1), t(""), t("integer"), t("text"), i(0), SqlValue::null()},
                  {SqlValue::blob({}), SqlValue::null(), t("blob"), t("null"), i(1), SqlValue::null()}}));
  // One query makes one body call, with the arguments in declared order.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<SqlValue>{i(7), t("b")}));
  // Missing arguments arrive as NULL.
  seen.clear();
  // Only one of the two arguments is given; the body still gets two values, the second one NULL.
  rows("SELECT x FROM pairs(1)");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<SqlValue>{i(1), SqlValue::null()}));
}

TEST_F(TableFnTest, PlainFunctionWithoutArguments) {
  register_plain("consts", {}, {"v"}, {{i(1)}, {i(2)}});
  // The body returns both rows and SQLite applies v > 1 itself; the body was called once with no
  // arguments.
  EXPECT_EQ(rows("SELECT v FROM consts WHERE v > 1"), (Rows{{i(2)}}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].empty());
}

TEST_F(TableFnTest, PlainFunctionErrorAndNonUtf8Argument) {
  register_plain("broken", {"a"}, {"v"}, {}, "nothing to see");
  auto r = db->rows("SELECT v FROM broken(1)", {});
  ASSERT_FALSE(r);
  // The body's error text becomes the statement's error, with code 1.
  EXPECT_EQ(r.error().message(), "sqlite: nothing to see (code 1)");

  register_plain("echo", {"a"}, {"v"}, {});
  // The argument is rejected before the body runs, and the message starts with the function's
  // name.
  auto bad = db->rows("SELECT v FROM echo(CAST(x'ff' AS TEXT))", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sqlite: echo: argument text is not valid UTF-8 (code 1)");
}

TEST_F(TableFnTest, TableFunctionsAreEponymousAndReadOnly) {
  register_plain("consts", {}, {"v"}, {{i(1)}});
  // A CREATE VIRTUAL TABLE or an INSERT fails for a registered function, and the CREATE also fails
  // for rarray.
  EXPECT_FALSE(db->execute("CREATE VIRTUAL TABLE c2 USING consts", {}));
  EXPECT_FALSE(db->execute("INSERT INTO consts(v) VALUES (1)", {}));
  EXPECT_FALSE(db->execute("CREATE VIRTUAL TABLE r2 USING rarray", {}));
}

// With these, the body sees five arguments, then the wanted end as the sixth; when lazy columns
// are set, the read flag comes seventh.
const std::vector<std::string> kPathArgs = {"start", "path", "mode", "max_hops", "view"};
const std::vector<std::string> kPathCols = {"start", "end", "hops", "path_json"};

TEST_F(TableFnTest, ConnFunctionRunsOnTheCallingConnection) {
  // BEGIN leaves a transaction open, so the inserted rows are uncommitted when the body runs; the
  // rollback at the end closes it.
  ASSERT_TRUE(db->execute_batch("CREATE TABLE node(id INTEGER PRIMARY KEY); BEGIN; INSERT INTO node VALUES (1), (2), (3);"));
  register_conn("qn_path", kPathArgs, kPathCols, {"end", "nope"},
                [this](Executor& e, std::span<const SqlValue> a) -> qn_core::Result<TableRows> {
                  seen.emplace_back(a.begin(), a.end());
                  // Sees the caller's uncommitted rows: the same connection and transaction.
                  auto ids = e.rows("SELECT id FROM node WHERE id > ?1 ORDER BY id", Params({a[0]}));
                  if (!ids) return std::unexpected(std::move(ids).error());
                  TableRows out;
                  for (auto& r : *ids) out.push_back({a[0], r[0], i(1), t("p")});
                  return out;
                });
  // Start 1 gives ids 2 and 3 from node, each with path "p".
  EXPECT_EQ(rows("SELECT end, path_json FROM qn_path(1, 'p', 'REACH', NULL, 'now')"),
            (Rows{{i(2), t("p")}, {i(3), t("p")}}));
  ASSERT_EQ(seen.size(), 1u);
  // With no equality on end, the sixth argument is NULL.
  EXPECT_EQ(seen[0], (std::vector<SqlValue>{i(1), t("p"), t("REACH"), SqlValue::null(), t("now"), SqlValue::null()}));

  // Joined on `end`: the wanted end reaches the body as the sixth argument, and SQLite still
  // checks the equality on the rows.
  seen.clear();
  // n.id = 3 and q.end = n.id hand 3 to the body as its wanted end; the body still returns rows as
  // it likes, and SQLite filters them.
  EXPECT_EQ(rows("SELECT n.id, q.end FROM node AS n, qn_path(1, 'p', 'REACH', NULL, 'now') AS q "
                 "WHERE q.end = n.id AND n.id = 3"),
            (Rows{{i(3), i(3)}}));
  ASSERT_FALSE(seen.empty());
  // The last call is checked, since the plan decides how many calls are made.
  EXPECT_EQ(seen.back()[5], i(3));
  ASSERT_TRUE(db->rollback());
}

// A lookup of a few rows through an index is joined before the function, which then gets
// each of them as its wanted end instead of searching for every end.
TEST_F(TableFnTest, AFewCandidateEndsAreJoinedFirst) {
  // p.o = 8 selects one row (3, 8) through prop_o, so the planner runs that lookup first and
  // passes its s to the function.
  ASSERT_TRUE(db->execute_batch(
      "CREATE TABLE prop(s INTEGER, o INTEGER); CREATE INDEX prop_o ON prop(o); CREATE INDEX prop_s ON prop(s);"
      "INSERT INTO prop VALUES (2, 7), (3, 8), (4, 9);"));
  register_conn("qn_path", kPathArgs, kPathCols, {"end"},
                [this](Executor&, std::span<const SqlValue> a) -> qn_core::Result<TableRows> {
                  seen.emplace_back(a.begin(), a.end());
                  TableRows out;
                  for (std::int64_t n : {2, 3, 4})
                    if (a[5].is_null() || a[5] == i(n)) out.push_back({a[0], i(n), i(1), t("p")});
                  return out;
                });
  EXPECT_EQ(rows("SELECT p.s FROM qn_path(1, 'p', 'ANY_SHORTEST', NULL, 'now') AS q, prop AS p "
                 "WHERE q.end = p.s AND p.o = 8"),
            (Rows{{i(3)}}));
  // Exactly one call, with wanted end 3 from the row picked by p.o = 8.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0][5], i(3));
}

TEST_F(TableFnTest, ConnFunctionLearnsWhetherALazyColumnIsRead) {
  auto f = ConnTableFunction{"qn_path", kPathArgs, kPathCols, {"end"},
                             std::make_shared<const ConnFn>([this](Executor&, std::span<const SqlValue> a)
                                                                -> qn_core::Result<TableRows> {
                               seen.emplace_back(a.begin(), a.end());
                               // The path column is filled only when the seventh argument says it
                               // is read.
                               return TableRows{{a[0], i(2), i(1), a[6] == i(1) ? t("p") : SqlValue::null()}};
                             })};
  // An unknown lazy name is accepted by registration.
  f.lazy_columns = {"path_json", "nope"};
  ASSERT_TRUE(db->registry()->register_conn_table(std::move(f)));
  // A lazy column counts as read when it is selected, used in WHERE, or covered by *; each case
  // pairs a query with the flag its last call must see.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"SELECT end, path_json FROM qn_path(1, 'p', 'TRAIL', NULL, 'now')", 1},
      {"SELECT end FROM qn_path(1, 'p', 'TRAIL', NULL, 'now')", 0},
      {"SELECT end FROM qn_path(1, 'p', 'TRAIL', NULL, 'now') AS q WHERE q.path_json IS NULL", 1},
      {"SELECT * FROM qn_path(1, 'p', 'TRAIL', NULL, 'now')", 1},
      {"SELECT count(*) FROM qn_path(1, 'p', 'TRAIL', NULL, 'now') AS q, qn_path(q.end, 'p', 'TRAIL', NULL, 'now') AS r "
       "WHERE r.path_json IS NOT NULL", 1},
  };
  for (const auto& [sql, reads] : cases) {
    seen.clear();
    rows(sql);
    ASSERT_FALSE(seen.empty()) << sql;
    ASSERT_EQ(seen.back().size(), 7u) << sql;
    // No case puts an equality on end, so the sixth argument stays NULL.
    EXPECT_EQ(seen.back()[5], SqlValue::null()) << sql;
    EXPECT_EQ(seen.back()[6], i(reads)) << sql;
  }
  // Two scans of one statement each learn their own use: only the inner one reads path_json.
  seen.clear();
  // The outer scan reads only end (flag 0); the inner one, called with start 2, reads path_json
  // (flag 1). Only the inner row's path is "p", so that is the one row.
  EXPECT_EQ(rows("SELECT r.path_json FROM qn_path(1, 'p', 'TRAIL', NULL, 'now') AS q, "
                 "qn_path(q.end, 'p', 'TRAIL', NULL, 'now') AS r"),
            (Rows{{t("p")}}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][6], i(0));
  EXPECT_EQ(seen[1][6], i(1));
}

TEST_F(TableFnTest, ConnFunctionErrorReachesTheCallerUnchanged) {
  register_conn("qn_path", kPathArgs, kPathCols, {"end"},
                [](Executor&, std::span<const SqlValue>) -> qn_core::Result<TableRows> {
                  // A non-Sqlite error type with a limit value, to check that the type and its
                  // field survive the trip through SQLite.
                  return qn_core::fail(qn_core::error::PathLimitExceeded{1000});
                });
  auto r = db->rows("SELECT end FROM qn_path(1, 'p', 'REACH', NULL, 'now')", {});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<qn_core::error::PathLimitExceeded>()) << r.error().message();
  // The caller receives the same error type with its limit intact.
  EXPECT_EQ(r.error().as<qn_core::error::PathLimitExceeded>()->limit, 1000u);
  // The slot was emptied: a later SQLite failure is SQLite's own.
  auto next = db->rows("SELECT * FROM missing", {});
  ASSERT_FALSE(next);
  // This later failure is reported with SQLite's own text, not the earlier body error.
  EXPECT_EQ(next.error().message(), "sqlite: no such table: missing (code 1)");
  // So is a failure of execute.
  auto bad = db->execute("INSERT INTO missing VALUES (1)", {});
  ASSERT_FALSE(bad);
  // The same holds for execute.
  EXPECT_EQ(bad.error().message(), "sqlite: no such table: missing (code 1)");
}

TEST_F(TableFnTest, ConnFunctionReentryFailsWithoutWaiting) {
  int calls = 0;
  register_conn("qn_path", kPathArgs, kPathCols, {"end"},
                [&calls](Executor& e, std::span<const SqlValue>) -> qn_core::Result<TableRows> {
                  ++calls;
                  // Runs the same function while its body is still running; the test expects this
                  // to fail at once.
                  auto inner = e.rows("SELECT end FROM qn_path(2, 'p', 'REACH', NULL, 'now')", {});
                  if (!inner) return std::unexpected(std::move(inner).error());
                  return TableRows{};
                });
  auto r = db->rows("SELECT end FROM qn_path(1, 'p', 'REACH', NULL, 'now')", {});
  ASSERT_FALSE(r);
  // The inner scan failed with the prefixed text; the body passed that Sqlite error on, and as
  // it already starts with the name it was not prefixed twice.
  const auto* s = r.error().as<qn_core::error::Sqlite>();
  ASSERT_NE(s, nullptr) << r.error().message();
  EXPECT_EQ(s->message, "qn_path: re-entrant call");
  EXPECT_EQ(s->extended, 1);
  // Only the outer body ran; the inner scan failed before calling it.
  EXPECT_EQ(calls, 1);
  // The function works again afterwards: the lock was released.
  calls = 0;
  // The query fails again through the same re-entry, but the outer body ran once more, so the
  // first failure left nothing held.
  EXPECT_FALSE(db->rows("SELECT end FROM qn_path(1, 'p', 'REACH', NULL, 'now')", {}));
  EXPECT_EQ(calls, 1);
}

TEST_F(TableFnTest, ConnFunctionSqliteErrorIsPrefixed) {
  register_conn("qn_path", kPathArgs, kPathCols, {},
                [](Executor& e, std::span<const SqlValue>) -> qn_core::Result<TableRows> {
                  auto r = e.rows("SELECT * FROM nowhere", {});
                  if (!r) return std::unexpected(std::move(r).error());
                  return TableRows{};
                });
  // The caller receives the body's own error; the scan's message is only SQLite's.
  auto r = db->rows("SELECT end FROM qn_path(1, 'p', 'REACH', NULL, 'now')", {});
  ASSERT_FALSE(r);
  // The caller sees the body's error, which is the scan's plain SQLite error without the
  // function's name.
  EXPECT_EQ(r.error().message(), "sqlite: no such table: nowhere (code 1)");
  // execute_batch bypasses the slot and shows the scan's own text, prefixed with the name.
  auto direct = db->execute_batch("SELECT end FROM qn_path(1, 'p', 'REACH', NULL, 'now')");
  ASSERT_FALSE(direct);
  // execute_batch reports the scan's own text instead, with "qn_path: " in front.
  EXPECT_EQ(direct.error().as<qn_core::error::Sqlite>()->message, "qn_path: no such table: nowhere");
}

TEST_F(TableFnTest, ClosingWithStatementsPreparedByABody) {
  register_conn("qn_path", kPathArgs, kPathCols, {"end"},
                [](Executor& e, std::span<const SqlValue> a) -> qn_core::Result<TableRows> {
                  // The body prepares its own statement through the executor it was given.
                  auto v = e.query_i64("SELECT ?1 + 1", Params({a[0]}));
                  if (!v) return std::unexpected(std::move(v).error());
                  return TableRows{{a[0], SqlValue::integer(**v), i(1), t("p")}};
                });
  // Start 4 plus one gives end 5.
  EXPECT_EQ(rows("SELECT end FROM qn_path(4, 'p', 'REACH', NULL, 'now')"), (Rows{{i(5)}}));
  // Dropping the executor finalises the body's cached statement before closing; a second
  // connection then opens the file normally.
  db.reset();
  auto again = host.open_writer(dir_.file("db"), 1s);
  ASSERT_TRUE(again);
  // A second writer on the same file then opens and answers normally.
  EXPECT_EQ(*(*again)->query_i64("SELECT 1", {}), 1);
}

}  // namespace
}  // namespace qn_sqlite
