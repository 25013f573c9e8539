// Scalar and aggregate functions registered through the executor's registry.

#include <gtest/gtest.h>

#include <atomic>

#include "qn-sqlite/lib.h"
#include "qn-sqlite/tests/temp_dir.h"

namespace qn_sqlite {
namespace {

using qn_core::Params;
using qn_core::exec::AggregateFunction;
using qn_core::exec::AggregateState;
using qn_core::exec::ScalarFunction;
using namespace std::chrono_literals;

using ScalarFn = std::function<std::expected<SqlValue, std::string>(std::span<const SqlValue>)>;

// Wraps a plain callable in a shared pointer to const and fills ScalarFunction in its field order:
// name, body, argument count, deterministic flag.
ScalarFunction scalar(std::string name, int n_args, bool deterministic, ScalarFn fn) {
  return ScalarFunction{std::move(name), std::make_shared<const ScalarFn>(std::move(fn)), n_args, deterministic};
}

// Each test gets a fresh writer on a file in its own temporary directory, with a one-second busy
// timeout; SetUp also asserts that a registry exists, because every test registers through it.
class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = host.open_writer(dir.file("db"), 1s);
    ASSERT_TRUE(w) << w.error().message();
    db = std::move(*w);
    ASSERT_NE(db->registry(), nullptr);
  }

  // Declared before db so that it is destroyed after it: members go in reverse order, so the
  // connection closes before the directory is removed.
  testing::TempDir dir;
  SqliteHost host;
  std::unique_ptr<qn_core::Executor> db;
};

TEST_F(FunctionsTest, ScalarResultsAndArguments) {
  // Echoes its argument; `qn_echo(x, 1)` returns an IntArray instead, which reads as NULL.
  ASSERT_TRUE(db->registry()->register_scalar(scalar("qn_echo", 2, true, [](std::span<const SqlValue> a) {
    // Only a second argument equal to integer 1 picks the int array; the last check of this test
    // shows such a result reads back as NULL.
    if (a[1] == SqlValue::integer(1)) return std::expected<SqlValue, std::string>(SqlValue::int_array({1, 2}));
    return std::expected<SqlValue, std::string>(a[0]);
  })));
  // Each case pairs a SQL literal with the value the echo must return: every storage class, an
  // empty text and an empty blob that must keep their type, and a cast of invalid UTF-8 that
  // arrives with a replacement character.
  const std::pair<std::string, SqlValue> cases[] = {
      {"NULL", SqlValue::null()},
      {"7", SqlValue::integer(7)},
      {"0.5", SqlValue::real(0.5)},
      {"''", SqlValue::text("")},
      {"'x'", SqlValue::text("x")},
      {"x''", SqlValue::blob({})},
      {"x'00ff'", SqlValue::blob({0, 255})},
      {"CAST(x'61ff' AS TEXT)", SqlValue::text("a\xEF\xBF\xBD")},
  };
  for (const auto& [arg, want] : cases) {
    // The second argument is 0 in every case, so the echo path runs.
    auto row = db->first_row("SELECT qn_echo(" + arg + ", 0), typeof(qn_echo(" + arg + ", 0))", {});
    // The outer check is that the query succeeded, the inner one that it produced a row.
    ASSERT_TRUE(row && *row) << arg;
    EXPECT_EQ((**row)[0], want) << arg;
  }
  EXPECT_EQ(*db->first_row("SELECT typeof(qn_echo(1, 1))", {}), (std::vector<SqlValue>{SqlValue::text("null")}));
}

TEST_F(FunctionsTest, ScalarErrorFailsTheStatementWithItsMessage) {
  ASSERT_TRUE(db->registry()->register_scalar(scalar("qn_fail", 1, true, [](std::span<const SqlValue>) {
    // The string becomes the statement's error: the test expects primary code 1, with the text
    // wrapped as "sqlite: … (code 1)".
    return std::expected<SqlValue, std::string>(std::unexpected("bad input"));
  })));
  auto r = db->query_i64("SELECT qn_fail(1)", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite: bad input (code 1)");
  EXPECT_EQ(r.error().as<qn_core::error::Sqlite>()->primary, 1);
}

TEST_F(FunctionsTest, DeterministicFlagDecidesUseInIndexes) {
  const auto ident = [](std::span<const SqlValue> a) { return std::expected<SqlValue, std::string>(a[0]); };
  ASSERT_TRUE(db->registry()->register_scalar(scalar("qn_det", 1, true, ident)));
  ASSERT_TRUE(db->registry()->register_scalar(scalar("qn_nondet", 1, false, ident)));
  // SQLite accepts an index on an expression only when its functions are registered as
  // deterministic, so i1 builds and i2 is refused with SQLite's own message.
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t(x); CREATE INDEX i1 ON t(qn_det(x));"));
  auto bad = db->execute_batch("CREATE INDEX i2 ON t(qn_nondet(x))");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().as<qn_core::error::Sqlite>()->message,
            "non-deterministic functions prohibited in index expressions");
}

TEST_F(FunctionsTest, BadRegistrations) {
  // A null body is refused at registration, before SQLite sees the function, and is reported as a
  // Sqlite error naming it.
  auto nobody = db->registry()->register_scalar(ScalarFunction{"qn_x", nullptr, 1, true});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().as<qn_core::error::Sqlite>()->message, "function qn_x has no body");
  // A name of 300 characters exceeds SQLite's 255-byte limit for function names, so SQLite's
  // registration call fails with SQLITE_MISUSE.
  auto too_long = db->registry()->register_scalar(
      scalar(std::string(300, 'y'), 1, true, [](std::span<const SqlValue>) { return std::expected<SqlValue, std::string>(); }));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().as<qn_core::error::Sqlite>()->primary, 21);  // SQLITE_MISUSE
}

// Sums integers; counts the states made and finished.
struct Counters {
  // Incremented once in each SumState constructor, so it counts the states SQLite asked for.
  std::atomic<int> made{0};
  // Incremented in finish; tests compare it with made to show each state was finished.
  std::atomic<int> finished{0};
};

class SumState final : public AggregateState {
 public:
  // The state keeps a reference to the counters, so they must outlive every state the factory
  // makes.
  explicit SumState(Counters& c) : c_(c) { ++c_.made; }
  std::expected<void, std::string> step(std::span<const SqlValue> args) override {
    // as_integer gives null for anything but an integer, e.g. the text 'x', which becomes an error
    // message built with debug().
    const auto* v = args[0].as_integer();
    if (v == nullptr) return std::unexpected("not an integer: " + args[0].debug());
    sum_ += *v;
    return {};
  }
  std::expected<SqlValue, std::string> finish() override {
    ++c_.finished;
    return SqlValue::integer(sum_);
  }

 private:
  Counters& c_;
  std::int64_t sum_ = 0;
};

// The factory captures the counters by reference, so each test keeps its Counters alive for as
// long as the registration may run.
AggregateFunction sum_aggregate(Counters& c) {
  using Factory = std::function<std::unique_ptr<AggregateState>()>;
  return AggregateFunction{"qn_sum", std::make_shared<const Factory>([&c] { return std::make_unique<SumState>(c); }),
                           1};
}

// Group 1 gets 1 + 2 + 3 = 6 even though its last row follows a group-2 row, and group 2 gets 10;
// one state per group gives made == finished == 2.
TEST_F(FunctionsTest, AggregateKeepsOneStatePerGroup) {
  Counters c;
  ASSERT_TRUE(db->registry()->register_aggregate(sum_aggregate(c)));
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t(g, v); INSERT INTO t VALUES (1, 1), (1, 2), (2, 10), (1, 3);"));
  auto rows = db->rows("SELECT g, qn_sum(v) FROM t GROUP BY g ORDER BY g", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<std::vector<SqlValue>>{{SqlValue::integer(1), SqlValue::integer(6)},
                                                       {SqlValue::integer(2), SqlValue::integer(10)}}));
  EXPECT_EQ(c.made, 2);
  EXPECT_EQ(c.finished, 2);
}

// With no rows a state is still made and finished, so the answer is the fresh sum 0.
TEST_F(FunctionsTest, AggregateOverNoRowsFinishesAFreshState) {
  Counters c;
  ASSERT_TRUE(db->registry()->register_aggregate(sum_aggregate(c)));
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t(v)"));
  EXPECT_EQ(*db->query_i64("SELECT qn_sum(v) FROM t", {}), 0);
  EXPECT_EQ(c.made, 1);
  EXPECT_EQ(c.finished, 1);
}

TEST_F(FunctionsTest, AggregateStepErrorFailsTheStatementAndFreesState) {
  Counters c;
  ASSERT_TRUE(db->registry()->register_aggregate(sum_aggregate(c)));
  // The second row is text, so step fails there, before the third row is read.
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES (1), ('x'), (2);"));
  auto r = db->query_i64("SELECT qn_sum(v) FROM t", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite: not an integer: Text(\"x\") (code 1)");
  // The state made for the group was still finished and dropped.
  EXPECT_EQ(c.made, c.finished);
}

// The function is registered on db only; a writer opened on another file reports it as unknown.
TEST_F(FunctionsTest, FunctionsBelongToTheirConnection) {
  ASSERT_TRUE(db->registry()->register_scalar(
      scalar("qn_one", 0, true, [](std::span<const SqlValue>) { return std::expected<SqlValue, std::string>(SqlValue::integer(1)); })));
  EXPECT_EQ(*db->query_i64("SELECT qn_one()", {}), 1);
  auto other = host.open_writer(dir.file("other"), 1s);
  ASSERT_TRUE(other);
  auto r = (*other)->query_i64("SELECT qn_one()", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as<qn_core::error::Sqlite>()->message, "no such function: qn_one");
}

}  // namespace
}  // namespace qn_sqlite
