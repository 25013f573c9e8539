/*
 * Holds statement rows in `rows_` and indexes each row's position by its three positions in
 * `by_spo_`, which `each_with` and `holds` search. `flush` writes the dictionary's held terms and
 * then every row in one multi-row insert. It empties both containers whatever the outcome. Every
 * forwarded statement except `rollback` flushes first, so the statement sees the held rows.
 */
#include "qn-core/engine/row_buffer.h"

namespace qn_core::engine {
namespace {

// A full buffer is written at once: held rows cost memory and the search for held rows time.
constexpr std::size_t kMaxHeldRows = 4096;

// An absent bound becomes SQL NULL, an unbounded side of the interval.
SqlValue bound(const std::optional<std::int64_t>& b) { return b ? SqlValue::integer(*b) : SqlValue::null(); }

}  // namespace

std::size_t SpoHash::operator()(const Spo& k) const noexcept {
  std::hash<ObjectId> h;
  std::size_t out = h(k.s);
  // The usual hash-combine step, mixing each later position into the running value so that
  // permuted positions hash differently.
  out ^= h(k.p) + 0x9e3779b97f4a7c15ULL + (out << 6) + (out >> 2);
  out ^= h(k.o) + 0x9e3779b97f4a7c15ULL + (out << 6) + (out >> 2);
  return out;
}

Result<void> RowBuffer::add(const NewRow& row) {
  // The index is taken before the push, so `rows_.size()` is the new row's position. Equal triples
  // keep separate entries, and `each_with` sorts those positions back into insertion order.
  by_spo_.emplace(Spo{row.s, row.p, row.o}, rows_.size());
  rows_.push_back(row);
  // The row that fills the buffer triggers the insert, so at most 4096 rows are ever held.
  if (rows_.size() >= kMaxHeldRows) return flush();
  return {};
}

void RowBuffer::clear() {
  rows_.clear();
  by_spo_.clear();
}

Result<void> RowBuffer::flush() {
  // Terms are written even when no row is held, so a statement on an empty buffer still sees this
  // transaction's new terms. On failure the held rows are dropped unwritten.
  if (auto terms = dict_->write_held(*inner_); !terms) {
    clear();
    return terms;
  }
  if (rows_.empty()) return {};
  // Seven values per row, pushed in the column order of the list.
  auto done = inner_->insert_rows("triple(eid, s, p, o, t_add, v_from, v_to)", 7, rows_.size(),
                                  [&](std::size_t i, std::vector<SqlValue>& out) {
                                    const NewRow& r = rows_[i];
                                    out.push_back(SqlValue::integer(r.eid.id().as_i64()));
                                    out.push_back(SqlValue::integer(r.s.as_i64()));
                                    out.push_back(SqlValue::integer(r.p.as_i64()));
                                    out.push_back(SqlValue::integer(r.o.as_i64()));
                                    out.push_back(SqlValue::integer(r.t_add));
                                    out.push_back(bound(r.v_from));
                                    out.push_back(bound(r.v_to));
                                  });
  // Cleared after a failed insert too, so after any flush nothing is held.
  clear();
  return done;
}

Result<std::uint64_t> RowBuffer::execute(std::string_view sql, const Params& params) {
  QN_TRY(flush());
  return inner_->execute(sql, params);
}

Result<void> RowBuffer::query(std::string_view sql, const Params& params, exec::RowFn on_row) {
  QN_TRY(flush());
  return inner_->query(sql, params, on_row);
}

Result<void> RowBuffer::query_ints(std::string_view sql, const Params& params, exec::IntRowFn on_row) {
  QN_TRY(flush());
  return inner_->query_ints(sql, params, on_row);
}

Result<void> RowBuffer::execute_batch(std::string_view sql) {
  QN_TRY(flush());
  return inner_->execute_batch(sql);
}

Result<void> RowBuffer::begin_immediate() {
  QN_TRY(flush());
  return inner_->begin_immediate();
}

Result<void> RowBuffer::begin_read() {
  QN_TRY(flush());
  return inner_->begin_read();
}

Result<void> RowBuffer::commit() {
  QN_TRY(flush());
  return inner_->commit();
}

Result<void> RowBuffer::rollback() {
  // No flush here, because inserting rows that the rollback undoes would only cost time.
  clear();
  return inner_->rollback();
}

Result<void> RowBuffer::savepoint(std::string_view name) {
  QN_TRY(flush());
  return inner_->savepoint(name);
}

Result<void> RowBuffer::rollback_to(std::string_view name) {
  QN_TRY(flush());
  return inner_->rollback_to(name);
}

Result<void> RowBuffer::release(std::string_view name) {
  QN_TRY(flush());
  return inner_->release(name);
}

}  // namespace qn_core::engine
