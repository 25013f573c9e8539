#pragma once

// A store on a fresh temporary database file, with a clock the test sets, and helpers that
// read the file back directly.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "qn-core/engine/store.h"
#include "qn-core/value.h"
#include "qn-sqlite/lib.h"

namespace qn_core::testing {

// The error of `r`, its value dropped.
template <class T>
Result<void> discard(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

class ManualClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return now.load(); }
  std::atomic<std::int64_t> now{1'000'000};
};

class EngineTest : public ::testing::Test {
 protected:
  using Value = value::Value;

  void SetUp() override { reopen({}); }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  void reopen(engine::StoreOptions options) {
    store_.reset();
    if (dir_.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "qn-engine-XXXXXX").string();
      dir_ = mkdtemp(tmpl.data());
    }
    options.clock = clock_;
    auto s = engine::Store::open(host_, (dir_ / "test.qdb").string(), options);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }

  engine::Store& store() { return *store_; }

  // Commits `body`; fails the test when the transaction fails.
  template <class F>
  engine::TxReport commit(F&& body, std::uint64_t limit = 10000) {
    auto r = store_->transact(limit, false, [&](engine::Tx& tx) -> Result<void> { return body(tx); });
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : engine::TxReport{};
  }
  // The error of a transaction that must fail.
  template <class F>
  Error refused(F&& body, std::uint64_t limit = 10000) {
    auto r = store_->transact(limit, false, [&](engine::Tx& tx) -> Result<void> { return body(tx); });
    EXPECT_FALSE(r) << "transaction committed";
    return r ? Error(error::Unsupported{"committed"}) : r.error();
  }

  std::int64_t count(const std::string& sql) {
    auto v = store_->writer().query_i64(sql, Params());
    EXPECT_TRUE(v && *v);
    return v && *v ? **v : -1;
  }
  std::int64_t meta(const std::string& key) { return count("SELECT value FROM meta WHERE key = '" + key + "'"); }
  // "live", "gone" (no row), or the retraction kind as a digit.
  std::string state(Eid e) {
    auto row = store_->writer().first_row("SELECT t_ret, ret_kind FROM triple WHERE eid = ?1",
                                          Params({SqlValue::integer(e.id().as_i64())}));
    if (!row || !*row) return "gone";
    if ((**row)[0].is_null()) return "live";
    return std::to_string(*(**row)[1].as_integer());
  }
  // The stored (s, p, o) of a statement.
  std::vector<ObjectId> spo(Eid e) {
    auto row = store_->writer().first_row("SELECT s, p, o FROM triple WHERE eid = ?1",
                                          Params({SqlValue::integer(e.id().as_i64())}));
    if (!row || !*row) return {};
    std::vector<ObjectId> out;
    for (const auto& c : **row) out.push_back(ObjectId::from_i64(*c.as_integer()));
    return out;
  }
  ObjectId iri(const std::string& text) {
    ObjectId out;
    commit([&](engine::Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(out, tx.sys(text));
      return {};
    });
    return out;
  }

  static Value I(std::string_view text) { return Value::iri(text); }
  static Eid E(std::uint64_t n) { return Eid::from_number(n); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  qn_sqlite::SqliteHost host_;
  std::filesystem::path dir_;
  std::unique_ptr<engine::Store> store_;
};

}  // namespace qn_core::testing
