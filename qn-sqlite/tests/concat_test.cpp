// qn_concat against the chain of `||` it replaces, on one connection: the same cell for every
// combination of argument kinds, and a result past the length limit refused before it is made.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qn-sqlite/concat.h"

namespace qn_sqlite {
namespace {

struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

class Concat : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    ASSERT_TRUE(register_concat(db_.get()));
    // Every kind a cell can hold, NUL bytes and non-ASCII text included.
    exec("CREATE TABLE v(x); INSERT INTO v VALUES (NULL), (0), (-7), (2.5), (1e300), (''), ('ab'), ('\u00e9\u00df'),"
         " (CAST(x'61006263' AS TEXT)), (x''), (x'4142')");
  }

  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // Each row's cells as type and bytes.
  std::vector<std::vector<std::pair<int, std::string>>> rows(const std::string& sql, int* rc_out = nullptr) {
    std::vector<std::vector<std::pair<int, std::string>>> out;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &st, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_.get()) << ": " << sql.substr(0, 200);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
      auto& row = out.emplace_back();
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const int type = sqlite3_column_type(st, i);
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        row.emplace_back(type, std::string(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
      }
    }
    if (rc_out != nullptr) *rc_out = rc;
    else EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_.get());
    sqlite3_finalize(st);
    return out;
  }

  std::unique_ptr<sqlite3, Close> db_;
};

TEST_F(Concat, GivesWhatTheChainOfBarsGives) {
  auto both = [&](const std::string& args, const std::string& bars, const std::string& from) {
    auto got = rows("SELECT qn_concat(" + args + "), " + bars + " FROM " + from);
    ASSERT_FALSE(got.empty());
    for (const auto& row : got) EXPECT_EQ(row[0], row[1]) << args;
  };
  both("a.x, b.x", "a.x || b.x", "v AS a, v AS b");
  both("a.x, b.x, c.x", "a.x || b.x || c.x", "v AS a, v AS b, v AS c");
  both("a.x, 'k', a.x", "a.x || 'k' || a.x", "v AS a");
  // Long lists, through a chain of calls past 1000 arguments, with a NULL first, in the middle
  // or last. Any cut of the list into calls gives the same text: here 999 to a call.
  auto chain = [](const std::vector<std::string>& parts) {
    if (parts.size() <= 1000) return "qn_concat(" + [&] {
      std::string args;
      for (const auto& p : parts) args += (args.empty() ? "" : ", ") + p;
      return args;
    }() + ")";
    std::string out;
    for (std::size_t from = 0; from < parts.size(); from += 999) {
      const std::size_t to = std::min(parts.size(), from + 999);
      std::string args = out;
      for (std::size_t i = from; i < to; ++i) args += (args.empty() ? "" : ", ") + parts[i];
      out = std::string(to < parts.size() ? "qn_concat_part(" : "qn_concat(") + args + ")";
    }
    return out;
  };
  for (int n : {1000, 1001, 2997, 4000}) {
    for (int null_at : {-1, 0, n / 2, n - 1}) {
      std::vector<std::string> parts;
      for (int i = 0; i < n; ++i) parts.push_back(i == null_at ? "NULL" : i % 3 ? "a.x" : "'" + std::to_string(i % 10) + "'");
      auto got = rows("SELECT a.x || '', " + chain(parts) + " FROM v AS a");
      ASSERT_EQ(got.size(), 11u);
      for (const auto& row : got) {
        if (null_at >= 0 || row[0].first == SQLITE_NULL) {
          EXPECT_EQ(row[1].first, SQLITE_NULL) << n << " " << null_at;
          continue;
        }
        std::string want;
        for (int i = 0; i < n; ++i) want += i % 3 ? row[0].second : std::to_string(i % 10);
        EXPECT_EQ(row[1], std::make_pair(SQLITE_TEXT, want)) << n;
      }
    }
  }
  // A chain of constants computed for every row and twice in one row: each use builds its own.
  auto twice = rows("SELECT " + chain(std::vector<std::string>(1500, "'z'")) + ", " +
                    chain(std::vector<std::string>(1500, "'z'")) + " FROM v");
  ASSERT_EQ(twice.size(), 11u);
  for (const auto& row : twice) {
    EXPECT_EQ(row[0], std::make_pair(SQLITE_TEXT, std::string(1500, 'z')));
    EXPECT_EQ(row[1], row[0]);
  }
}

// A text longer than the connection allows is refused as SQLite refuses one, before it is made,
// in one call and along a chain; one of exactly the limit is made.
TEST_F(Concat, RefusesATextPastTheLengthLimit) {
  sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 100'000);
  // `n` arguments of 100 bytes each.
  auto blobs = [](int n) {
    std::string out = "zeroblob(100)";
    for (int i = 1; i < n; ++i) out += ", zeroblob(100)";
    return out;
  };
  const std::string cases[] = {
      "SELECT qn_concat(zeroblob(60000), zeroblob(40001))",
      "SELECT qn_concat(" + blobs(999) + ", zeroblob(101))",
      "SELECT qn_concat(qn_concat_part(" + blobs(999) + "), " + blobs(201) + ")",
  };
  for (const auto& sql : cases) {
    int rc = SQLITE_OK;
    rows(sql, &rc);
    EXPECT_EQ(rc, SQLITE_TOOBIG) << sql.substr(0, 60);
    EXPECT_STREQ(sqlite3_errmsg(db_.get()), "string or blob too big");
  }
  auto at_limit = rows("SELECT octet_length(qn_concat(qn_concat_part(" + blobs(500) + "), " + blobs(500) + "))");
  EXPECT_EQ(at_limit, (std::vector<std::vector<std::pair<int, std::string>>>{{{SQLITE_INTEGER, "100000"}}}));
}

// The sum of lengths refuses what the text would pass, gives NULL for a NULL length whatever the
// others sum to, and takes a sum as a length, as a chain passes it on.
TEST_F(Concat, SumsLengthsAgainstTheLimit) {
  sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 100'000);
  using Cell = std::pair<int, std::string>;
  const std::pair<std::string, std::optional<Cell>> cases[] = {
      {"SELECT qn_concat_len(60000, 40000)", Cell{SQLITE_INTEGER, "100000"}},
      {"SELECT qn_concat_len(60000, 40001)", std::nullopt},
      {"SELECT qn_concat_len(qn_concat_len(60000, 20000), 20001)", std::nullopt},
      {"SELECT qn_concat_len(qn_concat_len(60000, 20000), 20000)", Cell{SQLITE_INTEGER, "100000"}},
      {"SELECT qn_concat_len(90000, NULL, 90000)", Cell{SQLITE_NULL, ""}},
      {"SELECT qn_concat_len(0, 0)", Cell{SQLITE_INTEGER, "0"}},
  };
  for (const auto& [sql, want] : cases) {
    int rc = SQLITE_OK;
    auto got = rows(sql, &rc);
    if (!want) {
      EXPECT_EQ(rc, SQLITE_TOOBIG) << sql;
      continue;
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql;
    EXPECT_EQ(got, (std::vector<std::vector<Cell>>{{*want}})) << sql;
  }
}

}  // namespace
}  // namespace qn_sqlite
