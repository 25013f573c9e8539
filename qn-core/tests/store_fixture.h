#pragma once

// Store tests run on real SQLite, each on a fresh file in a temporary directory of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "qn-core/exec.h"
#include "qn-core/storage/open.h"
#include "qn-core/storage/schema.h"
#include "qn-core/tests/temp_dir.h"
#include "qn-sqlite/lib.h"

namespace qn_core::testing {

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline qn_sqlite::SqliteHost& host() {
  static qn_sqlite::SqliteHost h;
  return h;
}

inline Result<std::unique_ptr<Executor>> open_store(const std::string& path) {
  return storage::open_with(host(), path, std::chrono::milliseconds(5000), {}, storage::kFormatVersion);
}

// A plain connection, for setting up files and looking at them.
inline std::unique_ptr<Executor> raw(const std::string& path) {
  auto exec = host().open_writer(path, std::chrono::milliseconds(5000));
  EXPECT_TRUE(exec) << (exec ? "" : exec.error().message());
  return exec ? std::move(*exec) : nullptr;
}

// Forwards to another executor, counting the queries that reach it.
class CountingExec final : public Executor {
 public:
  explicit CountingExec(Executor& inner) : inner_(inner) {}
  int queries = 0;

  exec::Capabilities capabilities() const override { return inner_.capabilities(); }
  Result<std::uint64_t> execute(std::string_view sql, const Params& p) override { return inner_.execute(sql, p); }
  Result<void> query(std::string_view sql, const Params& p, exec::RowFn on_row) override {
    ++queries;
    return inner_.query(sql, p, on_row);
  }
  Result<void> execute_batch(std::string_view sql) override { return inner_.execute_batch(sql); }
  Result<void> begin_immediate() override { return inner_.begin_immediate(); }
  Result<void> begin_read() override { return inner_.begin_read(); }
  Result<void> commit() override { return inner_.commit(); }
  Result<void> rollback() override { return inner_.rollback(); }
  Result<void> savepoint(std::string_view n) override { return inner_.savepoint(n); }
  Result<void> rollback_to(std::string_view n) override { return inner_.rollback_to(n); }
  Result<void> release(std::string_view n) override { return inner_.release(n); }
  exec::HostRegistry* registry() override { return inner_.registry(); }

 private:
  Executor& inner_;
};

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

}  // namespace qn_core::testing
