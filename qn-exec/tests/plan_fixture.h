/*
 * Gives plan tests a fake executor, one-line printers for plan trees and query-building
 * shorthands. FakeDb compares each SQL text exactly against the five statement constants and
 * answers from in-memory tables filled through add_term, add_tx and the add_* setters. It logs
 * every statement so tests can count lookups, and fail_next makes only the next one fail. The show
 * overloads render PExpr and Node trees on one line, and PrintTo routes them into gtest failure
 * output. plan_query builds a normalize::Planner over a FakeDb, plans the root, then takes the
 * synthetic terms it handed out.
 */
#pragma once

// A stand-in for the connection the planner reads through: it answers exactly the four
// statements the planner runs (the as-of instant, the multi-valued predicate, the volatile key
// and the term key lookup) from in-memory tables, logs every statement, and can fail on demand. Tests use it to
// see which SQL planning costs, not only what it returns.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qn-core/codec.h"
#include "qn-core/exec.h"
#include "qn-core/value.h"
#include "qn-exec/plan/normalize.h"
#include "qn-ir/op.h"

// Readable failure output for plan trees: a compact one-line dump.
namespace qn_exec::plan {

// A variable prints its display form; an identifier prints its text.
inline std::string show(const PTerm& t) { return t.is_var() ? t.as_var().display() : t.as_id().text(); }
inline std::string show_vars(const std::vector<qn_ir::Var>& vs) {
  std::string out = "[";
  // The separator is added only once something follows the opening bracket (size > 1), so two
  // variables print as "[" + first + " " + second + "]" with no leading space.
  for (const auto& x : vs) out += (out.size() > 1 ? " " : "") + x.display();
  return out + "]";
}
// Declared ahead because the printers recurse into each other: an Exists expression holds a Node,
// and a Filter node holds a PExpr.
inline std::string show(const PExpr& e);
inline std::string show(const Node& n);
template <class T>
std::string show_list(const std::vector<T>& items) {
  std::string out = "(";
  for (const auto& x : items) out += (out.size() > 1 ? ", " : "") + show(x);
  return out + ")";
}
inline std::string show(const PExpr& e) {
  // Indexed by the variant's alternative index, so this order must match PExpr's alternatives
  // exactly; adding or reordering one without updating this list mislabels kinds or reads past the
  // end.
  static constexpr const char* kNames[] = {"Var", "Const", "Bool", "Null", "Cmp", "SameTerm", "And",
                                           "Or", "Not", "Bound", "In", "Arith", "Neg", "Coalesce",
                                           "If", "Call", "Exists", "Lookup", "List"};
  // Kinds with no branch below print only their name; And, for example, prints "And" without its
  // items.
  std::string out = kNames[e.v.index()];
  if (const auto* x = e.as<PExpr::Var>()) return out + " " + x->var.display();
  if (const auto* x = e.as<PExpr::Const>())
    return out + " " + x->value.value.debug() + (x->value.id ? " " + x->value.id->text() : "");
  if (const auto* x = e.as<PExpr::Bool>()) return out + (x->value ? " true" : " false");
  if (const auto* x = e.as<PExpr::Exists>()) return out + (x->negated ? " not " : " ") + show(*x->node);
  if (const auto* x = e.as<PExpr::Lookup>()) return out + " " + x->pred.text() + " " + show(*x->subject);
  if (const auto* x = e.as<PExpr::Cmp>()) return out + "(" + show(*x->lhs) + ", " + show(*x->rhs) + ")";
  return out;
}
inline std::string show(const Node& n) {
  // Same rule as for PExpr: the order must track Node's variant alternatives.
  static constexpr const char* kNames[] = {"Empty", "Triple", "VirtualPattern", "Volatile", "Path",
                                           "Values", "Unnest", "Join", "LeftJoin", "Filter", "Union",
                                           "Extend", "Aggregate", "Project", "Slice", "RowNumber", "Pad"};
  std::string out = kNames[n.v.index()];
  if (const auto* x = n.as<Node::Empty>()) return out + show_vars(x->vars);
  if (const auto* x = n.as<Node::Triple>())
    return out + "(" + show(x->s) + " " + show(x->p) + " " + show(x->o) + (x->dedup ? " dedup" : "") + ")";
  if (const auto* x = n.as<Node::Path>())
    return out + "(" + show(x->start) + " " + x->path + " " + show(x->end) + " dir " + std::to_string(x->dir) + ")";
  if (const auto* x = n.as<Node::Values>()) {
    out += show_vars(x->values.vars) + "{";
    for (const auto& row : x->values.rows) {
      out += "(";
      // A bound cell prints as word/kind and an unbound one as "-".
      for (const auto& c : row) out += c ? std::to_string(c->word) + "/" + std::to_string(int(c->kind)) + " " : "- ";
      out += ")";
    }
    return out + "}";
  }
  if (const auto* x = n.as<Node::Join>()) return out + show_vars(x->vars) + show_list(x->members);
  if (const auto* x = n.as<Node::Union>()) return out + show_list(x->branches);
  if (const auto* x = n.as<Node::Pad>()) return out + show_vars(x->vars) + "(" + show(*x->input) + ")";
  if (const auto* x = n.as<Node::Filter>()) return out + "(" + show(*x->input) + " | " + show(x->cond) + ")";
  if (const auto* x = n.as<Node::LeftJoin>()) return out + "(" + show(*x->left) + ", " + show(*x->right) + ")";
  return out;
}
inline void PrintTo(const Node& n, std::ostream* os) { *os << show(n); }
inline void PrintTo(const PExpr& e, std::ostream* os) { *os << show(e); }

}  // namespace qn_exec::plan

namespace qn_exec::plan::testing {

using qn_core::Error;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::SqlValue;
using qn_core::Tag;
using qn_core::Value;

// query() matches statements by plain string equality, so each constant must equal the planner's
// SQL character for character; any other text fails the test.
inline constexpr std::string_view kInstantSql = "SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ?1";
inline constexpr std::string_view kMultiSql = "SELECT 1 FROM pred_multi WHERE p = ?1";
inline constexpr std::string_view kVolatileKeySql = "SELECT 1 FROM volatile WHERE key = ?1 LIMIT 1";
inline constexpr std::string_view kValueEndSql = "SELECT 1 FROM pred_value_end WHERE p = ?1";
inline constexpr std::string_view kTermSql =
    "SELECT id FROM term WHERE tag = ?1 AND lex = ?2 AND ifnull(dt, 0) = ifnull(?3, 0) AND "
    "ifnull(lang, '') = ifnull(?4, '')";

class FakeDb final : public qn_core::Executor {
 public:
  // Interns `v` as the dictionary would (its datatype IRI first) and returns its identifier.
  ObjectId add_term(const Value& v) {
    // Inline encodings return their identifier at once and touch no table, just as the planner
    // needs no lookup for them.
    auto enc = qn_core::codec::encode(v);
    if (enc.is_inline()) return enc.inline_id();
    const auto& spec = enc.spec();
    std::int64_t dt = 0;
    // The datatype IRI is interned first and its row stored shifted left by four bits: a datatype
    // IRI at row 1 is keyed as dt 16.
    if (spec.dt) dt = row_of(Tag::IRI, *spec.dt, 0, "") << 4;
    // Language defaults to "", so values that differ only in datatype or language get separate
    // rows.
    std::int64_t row = row_of(spec.tag, spec.lex, dt, spec.lang.value_or(""));
    return ObjectId::make(spec.tag, static_cast<std::uint64_t>(row));
  }
  void add_tx(std::int64_t t, std::int64_t instant) { txs_.emplace_back(t, instant); }
  // These sets are keyed by as_i64, the same integer the planner binds as ?1.
  void add_multi(ObjectId p) { multi_.insert(p.as_i64()); }
  void add_volatile_key(ObjectId key) { volatile_keys_.insert(key.as_i64()); }
  void add_value_end(ObjectId p) { value_ends_.insert(p.as_i64()); }

  // The next statement fails with this error.
  void fail_next(Error e) { fail_ = std::move(e); }
  // Counts exact matches in the log, for example to prove a constant named twice is looked up
  // once.
  std::size_t count(std::string_view sql) const {
    std::size_t n = 0;
    for (const auto& s : log) n += s == sql;
    return n;
  }

  // Appended before the failure check, so a statement made to fail is still logged and counted.
  std::vector<std::string> log;

  qn_core::exec::Capabilities capabilities() const override { return {}; }
  // These and every other non-query method return the Sqlite error, so any attempt to write or
  // open a transaction during planning surfaces as that error.
  Result<std::uint64_t> execute(std::string_view, const qn_core::Params&) override { return unexpected_sql(); }
  Result<void> query(std::string_view sql, const qn_core::Params& params, qn_core::exec::RowFn on_row) override {
    log.emplace_back(sql);
    // The injected error is moved out and cleared, so only one statement fails and later ones are
    // answered normally.
    if (fail_) {
      Error e = std::move(*fail_);
      fail_.reset();
      return std::unexpected(std::move(e));
    }
    std::optional<std::int64_t> answer;
    // Mirrors coalesce(max(t), 0): the largest t whose instant is at or before ?1, else 0. With
    // one transaction (1, 1000), instant 10 gives 0 and instant 1000 gives 1.
    if (sql == kInstantSql) {
      std::int64_t best = 0;
      for (auto [t, instant] : txs_)
        if (instant <= *params[0].as_integer() && t > best) best = t;
      answer = best;
    } else if (sql == kMultiSql) {
      if (multi_.contains(*params[0].as_integer())) answer = 1;
    } else if (sql == kVolatileKeySql) {
      if (volatile_keys_.contains(*params[0].as_integer())) answer = 1;
    } else if (sql == kValueEndSql) {
      if (value_ends_.contains(*params[0].as_integer())) answer = 1;
    } else if (sql == kTermSql) {
      // A null datatype or language becomes 0 or "", as ifnull does in the SQL, so the key matches
      // what row_of stored.
      std::int64_t dt = params[2].is_null() ? 0 : *params[2].as_integer();
      std::string lang = params[3].is_null() ? "" : *params[3].as_text();
      // The tag is cast to int to fit the key type of terms_.
      auto key = std::make_tuple(static_cast<int>(*params[0].as_integer()), *params[1].as_text(), dt, lang);
      if (auto it = terms_.find(key); it != terms_.end()) answer = it->second;
    } else {
      // Records a test failure and still returns an error, so the planner's error path runs too.
      ADD_FAILURE() << "unexpected statement: " << sql;
      return unexpected_sql();
    }
    // With no answer, on_row is never called and the planner sees an empty result.
    if (!answer) return {};
    SqlValue cell = SqlValue::integer(*answer);
    // A match answers as one row with one integer column.
    return on_row(qn_core::exec::Row(&cell, 1));
  }
  Result<void> execute_batch(std::string_view) override { return unexpected_sql(); }
  Result<void> begin_immediate() override { return unexpected_sql(); }
  Result<void> begin_read() override { return unexpected_sql(); }
  Result<void> commit() override { return unexpected_sql(); }
  Result<void> rollback() override { return unexpected_sql(); }
  Result<void> savepoint(std::string_view) override { return unexpected_sql(); }
  Result<void> rollback_to(std::string_view) override { return unexpected_sql(); }
  Result<void> release(std::string_view) override { return unexpected_sql(); }
  qn_core::exec::HostRegistry* registry() override { return nullptr; }

 private:
  static std::unexpected<Error> unexpected_sql() {
    return std::unexpected(Error(qn_core::error::Sqlite{"not in the fake", 1, 1}));
  }
  // Returns the existing row for a key, or assigns next_ and advances it only on insertion, so
  // rows start at 1 and interning the same value twice returns the same row.
  std::int64_t row_of(Tag tag, const std::string& lex, std::int64_t dt, const std::string& lang) {
    auto key = std::make_tuple(static_cast<int>(tag), lex, dt, lang);
    auto [it, added] = terms_.emplace(key, next_);
    if (added) ++next_;
    return it->second;
  }

  // Keyed by (tag, lexical form, shifted datatype row, language), the same four values kTermSql
  // binds.
  std::map<std::tuple<int, std::string, std::int64_t, std::string>, std::int64_t> terms_;
  std::int64_t next_ = 1;
  // Pairs of (t, instant), kept unsorted; the instant query scans them all.
  std::vector<std::pair<std::int64_t, std::int64_t>> txs_;
  std::set<std::int64_t> multi_;
  std::set<std::int64_t> volatile_keys_;
  std::set<std::int64_t> value_ends_;
  std::optional<Error> fail_;
};

// Shorthands for building queries.
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
namespace op = qn_ir::op;
namespace vw = qn_ir::view;

inline TermOrVar v(std::string_view name) { return TermOrVar::var(name); }
inline TermOrVar iri(std::string_view text) { return TermOrVar(Value::iri(text)); }
inline TermOrVar lit(std::string_view text) { return TermOrVar(Value::str(text)); }
// The view is set after make, so every pattern defaults to the current view unless one is passed.
inline Op tp(TermOrVar s, TermOrVar p, TermOrVar o, vw::View view = vw::View::now()) {
  auto t = op::TriplePattern::make(std::move(s), std::move(p), std::move(o));
  t.view = view;
  return t;
}
// null_safe is empty unless given, so the join keeps no variables null-safe.
inline Op join(std::vector<Op> ops, std::vector<Var> null_safe = {}) {
  return op::Join{std::move(ops), std::move(null_safe)};
}
inline std::vector<Var> vars(std::initializer_list<std::string_view> names) {
  std::vector<Var> out;
  for (auto n : names) out.emplace_back(n);
  return out;
}
// Builds a Reach-mode pattern with both optional fields left empty.
inline op::PathPattern path_pattern(TermOrVar start, TermOrVar end, qn_ir::PathExpr path,
                                    vw::View view = vw::View::now()) {
  return op::PathPattern{view, std::nullopt, std::move(start), std::move(end), std::move(path),
                         std::nullopt, qn_ir::PathMode::Reach};
}

// The planned root, with the synthetic terms the planner handed out.
struct Planned {
  Result<Node> node;
  normalize::SyntheticTerms synthetic;
};
// take_synthetic runs after plan so it includes every synthetic term handed out while planning the
// root.
inline Planned plan_query(FakeDb& db, const qn_ir::IrQuery& q) {
  normalize::Planner planner(db, q);
  auto node = planner.plan(q.root);
  return Planned{std::move(node), planner.take_synthetic()};
}
inline Planned plan_op(FakeDb& db, Op root) { return plan_query(db, qn_ir::IrQuery{std::move(root)}); }

// Gives a printable message for either outcome, letting tests compare error text with one
// EXPECT_EQ.
inline std::string error_text(const Result<Node>& r) { return r ? "(no error)" : r.error().message(); }

}  // namespace qn_exec::plan::testing
