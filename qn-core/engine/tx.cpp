/*
 * Implements a transaction's frame. Tx::begin starts it from the stored counters. The Tx hands out
 * node, blank-node and statement numbers, builds the report and stores the advanced counters at
 * commit. Rows go through the owned RowBuffer, while dictionary calls use the inner connection
 * directly. Each wrapped call passes through `track`, so the first error is kept, and
 * `finish_commit` refuses once one is kept.
 */
#include "qn-core/engine/tx.h"

#include <algorithm>

namespace qn_core::engine {

Result<ObjectId> IntoObject::into_object(Tx& tx) const {
  if (const auto* id = std::get_if<ObjectId>(&v_)) {
    // Refused before the identifier reaches any statement.
    if (id->tag_bits() == 15) return fail(error::Unsupported{"SEALED (M6)"});
    return *id;
  }
  // Interned on the direct connection; a new term stays held by the dictionary until the next
  // flush.
  return tx.dictionary().intern(tx.direct(), *std::get<const value::Value*>(v_));
}

Result<void> check_valid_time(const ValidTime& valid, std::string_view from_text, std::string_view to_text) {
  // An absent bound is never out of range. Equal bounds, say from 10 to 10, fail as well, since
  // from must lie strictly before to.
  auto out_of_range = [](const std::optional<std::int64_t>& b) {
    return b && (*b < kMinValidMs || *b > kMaxValidMs);
  };
  // An unbounded side is reported as the extreme of the 64-bit range.
  if (out_of_range(valid.from) || out_of_range(valid.to) || (valid.from && valid.to && *valid.from >= *valid.to))
    return fail(error::InvalidInterval{valid.from.value_or(INT64_MIN), valid.to.value_or(INT64_MAX),
                                       valid.from ? std::string(from_text) : std::string(),
                                       valid.to ? std::string(to_text) : std::string()});
  return {};
}

// `exec_` points into the heap buffer, so moving the Tx leaves it valid.
Tx::Tx(Executor& exec, TermDict& dict, std::int64_t t, std::int64_t instant, const storage::Counters& c,
       std::uint64_t cascade_limit)
    : rows_(std::make_unique<RowBuffer>(exec, dict)),
      exec_(rows_.get()),
      dict_(&dict),
      t_(t),
      instant_(instant),
      begin_(c),
      next_node_(c.next_node),
      next_bnode_(c.next_bnode),
      next_stmt_(c.next_stmt),
      multi_version_(c.multi_version),
      cascade_limit_(cascade_limit) {}

Result<Tx> Tx::begin(Executor& exec, TermDict& dict, const Clock& clock, std::uint64_t cascade_limit) {
  QN_TRY_ASSIGN(auto counters, storage::Counters::load(exec));
  std::int64_t now = clock.now_ms();
  // Transaction numbers follow the stored last one. The instant is the clock's reading unless that
  // is not past the last instant: a clock at 1000 after a last instant of 1500 gives 1501.
  std::int64_t t = counters.last_t + 1;
  std::int64_t instant = std::max(now, counters.last_instant + 1);
  // New terms are numbered from the stored term counter.
  dict.begin(counters.next_term);
  QN_TRY(exec.execute("INSERT INTO tx(t, instant) VALUES (?1, ?2)",
                      Params({SqlValue::integer(t), SqlValue::integer(instant)})));
  return Tx(exec, dict, t, instant, counters, cascade_limit);
}

storage::Counters Tx::running_counters() const {
  storage::Counters c = begin_;
  c.next_term = dict_->next_term();
  // With running counter 5 and named numbers {9}, the stored counter becomes 10, so no later
  // transaction hands out 9.
  auto past = [](std::int64_t running, const std::set<std::int64_t>& named) {
    return named.empty() ? running : std::max(running, *named.rbegin() + 1);
  };
  c.next_node = past(next_node_, named_nodes_);
  c.next_bnode = past(next_bnode_, named_bnodes_);
  c.next_stmt = next_stmt_;
  c.multi_version = multi_version_;
  return c;
}

namespace {
// The next number no caller has named in this transaction.
std::uint64_t take(std::int64_t& running, const std::set<std::int64_t>& named) {
  while (named.contains(running)) ++running;
  // With running 5 and named {5, 6}, the loop skips to 7 and returns 7, leaving running at 8.
  return static_cast<std::uint64_t>(running++);
}
}  // namespace

ObjectId Tx::new_node() { return ObjectId::make(Tag::NODE, take(next_node_, named_nodes_)); }
ObjectId Tx::new_bnode() { return ObjectId::make(Tag::BNODE, take(next_bnode_, named_bnodes_)); }
// No named set is consulted for statement numbers.
Eid Tx::take_eid() { return Eid::from_number(static_cast<std::uint64_t>(next_stmt_++)); }

Result<TxReport> Tx::finish_commit() {
  // A body may have carried on after an operation failed half-way; what that operation
  // changed must not be committed.
  if (failure_) return fail(*failure_);
  // Held rows are inserted before the counters are stored, so their failure stops the commit.
  QN_TRY(flush());
  storage::Counters next = running_counters();
  next.last_t = t_;
  next.last_instant = instant_;
  // Compared with `begin_` so that only the changed counters are written.
  QN_TRY(storage::Counters::store(next, begin_, *exec_));
  return report();
}

TxReport Tx::report() const {
  TxReport r;
  r.t = t_;
  r.instant = instant_;
  r.asserted = asserted_;
  if (!existing_.empty()) {
    // The skip set is seeded with the asserted statements, so `existing` lists only reused ones,
    // each once, in first-seen order.
    std::unordered_set<Eid> skip(asserted_.begin(), asserted_.end());
    for (Eid e : existing_)
      if (skip.insert(e).second) r.existing.push_back(e);
  }
  r.retracted = retracted_;
  r.superseded = superseded_;
  r.memberships = memberships_;
  r.memberships_retracted = memberships_retracted_;
  return r;
}

Error Tx::settled(Error e) {
  // If inserting the held rows fails, that error replaces `e`.
  auto held = rows_->flush();
  return held ? std::move(e) : std::move(held).error();
}

Result<void> Tx::flush() { return track(rows_->flush()); }

// These reads go to the direct connection and do not flush the held statement rows.
Result<value::Value> Tx::decode(ObjectId id) { return track(dict_->decode(direct(), id)); }

Result<std::optional<ObjectId>> Tx::lookup(const value::Value& v) { return track(dict_->lookup_value(direct(), v)); }

Result<std::optional<std::string>> Tx::iri_of(ObjectId id) { return track(dict_->iri(direct(), id)); }

Result<ObjectId> Tx::sys(std::string_view iri) { return track(dict_->intern(direct(), value::Value::iri(iri))); }

Result<std::optional<ObjectId>> Tx::sys_lookup(std::string_view iri) {
  return track(dict_->lookup_value(direct(), value::Value::iri(iri)));
}

}  // namespace qn_core::engine
