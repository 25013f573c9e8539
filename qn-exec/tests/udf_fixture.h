#pragma once

// SQL function tests run on a real in-memory SQLite connection with the query runtime
// installed, and compare each call's result cell.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qn-core/exec.h"
#include "qn-exec/host.h"
#include "qn-sqlite/lib.h"

namespace qn_exec::testing {

using qn_core::Params;
using qn_core::exec::SqlValue;

class SqlFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = host_.open_writer(":memory:", std::chrono::milliseconds(1000));
    ASSERT_TRUE(w) << w.error().message();
    db = std::move(*w);
    auto ok = host::install(*db, native::OperatorRegistry{});
    ASSERT_TRUE(ok) << ok.error().message();
  }

  // The single cell of "SELECT <expr>".
  SqlValue eval(const std::string& expr, Params params = {}) {
    auto row = db->first_row("SELECT " + expr, params);
    EXPECT_TRUE(row && *row) << expr << ": " << (row ? "no row" : row.error().message());
    if (!row || !*row || (*row)->empty()) return SqlValue::text("<error>");
    return (**row)[0];
  }

  qn_sqlite::SqliteHost host_;
  std::unique_ptr<qn_core::Executor> db;
};

inline SqlValue null() { return SqlValue::null(); }
inline SqlValue integer(std::int64_t v) { return SqlValue::integer(v); }
inline SqlValue real(double v) { return SqlValue::real(v); }
inline SqlValue text(std::string v) { return SqlValue::text(std::move(v)); }
inline SqlValue blob(qn_core::exec::Blob v) { return SqlValue::blob(std::move(v)); }

struct Case {
  std::string expr;
  SqlValue want;
};

}  // namespace qn_exec::testing
