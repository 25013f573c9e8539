#pragma once

// The statement rows a write transaction has written but not yet inserted, and the executor
// that inserts them before anything else reaches the connection.
//
// Each INSERT of a row into `triple` keeps an undo copy of every page it touches, because the
// table's triggers may abort the statement half-way; one statement of many rows keeps one copy
// per page for all of them. So the transaction hands its rows to this buffer, which writes them
// as multi-row inserts as late as it can: before any other statement it is given (whatever
// that statement reads, it then sees every row), when full, and when the transaction asks.
// Only the transaction's own statements that account for the held rows themselves, and the
// term dictionary, whose table no held row changes, run on the inner executor directly.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/term.h"

namespace qn_core::engine {

// One row of `triple` as a write creates it: live, with no retraction.
struct NewRow {
  Eid eid;
  ObjectId s;
  ObjectId p;
  ObjectId o;
  std::int64_t t_add = 0;
  std::optional<std::int64_t> v_from;
  std::optional<std::int64_t> v_to;
};

// Three positions of a statement, as a hash key.
struct Spo {
  ObjectId s, p, o;
  bool operator==(const Spo&) const = default;
};
struct SpoHash {
  std::size_t operator()(const Spo& k) const noexcept;
};

// Owned by one transaction, on its thread; borrows the writer and the term dictionary for the
// transaction's life. The dictionary's held rows are written with the buffer's, before them.
class RowBuffer final : public Executor {
 public:
  RowBuffer(Executor& inner, TermDict& dict) : inner_(&inner), dict_(&dict) {}
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  // The connection itself: statements given to it do not see the held rows.
  Executor& inner() { return *inner_; }

  // Holds `row`; inserts every held row when the buffer is full, failing as the insert does.
  [[nodiscard]] Result<void> add(const NewRow& row);
  // Inserts the dictionary's held terms, then every held row in the order they were added.
  // After a failure nothing is held: the transaction is lost anyway.
  [[nodiscard]] Result<void> flush();
  // The held rows with these three positions, in the order they were added.
  template <class F>
  void each_with(ObjectId s, ObjectId p, ObjectId o, F&& f) const {
    auto range = by_spo_.equal_range(Spo{s, p, o});
    std::vector<std::size_t> at;
    for (auto it = range.first; it != range.second; ++it) at.push_back(it->second);
    std::sort(at.begin(), at.end());
    for (std::size_t i : at) f(rows_[i]);
  }
  bool holds(ObjectId s, ObjectId p, ObjectId o) const { return by_spo_.contains(Spo{s, p, o}); }

  // Every statement is preceded by `flush`; its failure is the statement's.
  exec::Capabilities capabilities() const override { return inner_->capabilities(); }
  [[nodiscard]] Result<std::uint64_t> execute(std::string_view sql, const Params& params) override;
  [[nodiscard]] Result<void> query(std::string_view sql, const Params& params, exec::RowFn on_row) override;
  [[nodiscard]] Result<void> query_ints(std::string_view sql, const Params& params, exec::IntRowFn on_row) override;
  [[nodiscard]] Result<void> execute_batch(std::string_view sql) override;
  [[nodiscard]] Result<void> begin_immediate() override;
  [[nodiscard]] Result<void> begin_read() override;
  [[nodiscard]] Result<void> commit() override;
  // Drops the held rows: they go with the transaction.
  [[nodiscard]] Result<void> rollback() override;
  [[nodiscard]] Result<void> savepoint(std::string_view name) override;
  [[nodiscard]] Result<void> rollback_to(std::string_view name) override;
  [[nodiscard]] Result<void> release(std::string_view name) override;
  exec::HostRegistry* registry() override { return inner_->registry(); }
  [[nodiscard]] std::optional<std::uint64_t> content_stamp() override { return inner_->content_stamp(); }

 private:
  void clear();

  Executor* inner_;
  TermDict* dict_;
  std::vector<NewRow> rows_;
  std::unordered_multimap<Spo, std::size_t, SpoHash> by_spo_;
};

}  // namespace qn_core::engine
