/*
 * Builds plan nodes and expressions through short helper functions and runs the generator on them.
 * `generate` compiles a whole plan for the given output variables, and `cond_over` renders one
 * condition against a relation built by hand. Both return plain structs by value: on failure the
 * error message is set and the text is left empty. Each run builds its own Gen, so parameters from
 * one run never carry into another. The synthetic entries are installed before generation starts.
 */
#pragma once

// Small builders for plan trees, and a generator run that returns text, parameters and
// domains together, for the SQL generator's tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn-exec/sqlgen/mod.h"

namespace qn_exec::sqlgen::testing {

using plan::Cell;
using plan::Node;
using plan::PAgg;
using plan::PConst;
using plan::PExpr;
using plan::PKey;
using plan::PTerm;
using plan::PValues;
using qn_core::ObjectId;
using qn_core::Tag;
using qn_core::Value;
using qn_core::exec::SqlValue;
using qn_ir::Var;
using scan::ResolvedView;
namespace v = qn_core::value;

inline Var var(std::string_view n) { return Var(n); }
inline PTerm tv(std::string_view n) { return PTerm::var(Var(n)); }
inline ObjectId iri(std::uint64_t n) { return ObjectId::make(Tag::IRI, n); }
inline PTerm tid(ObjectId id) { return PTerm::id(id); }

// The view defaults to ResolvedView::now(). Tests that need other Triple fields set them after
// construction through as<Node::Triple>().
inline Node triple(PTerm s, PTerm p, PTerm o, ResolvedView view = ResolvedView::now()) {
  return Node::Triple{view, std::move(s), std::move(p), std::move(o), std::nullopt, std::nullopt, false};
}
inline Node project(Node in, std::vector<Var> vars, bool distinct = false) {
  return Node::Project{std::move(in), std::move(vars), distinct};
}
// With the default empty vars list the shared variables are not listed. Tests pass them here to
// get the COALESCE output column and the IS comparison.
inline Node join(std::vector<Node> members, std::vector<Var> vars = {}) {
  return Node::Join{std::move(members), std::move(vars)};
}
inline Node filter(Node in, PExpr cond) { return Node::Filter{std::move(in), std::move(cond)}; }

inline PExpr ev(std::string_view n) { return PExpr::Var{Var(n)}; }
// A constant: with the identifier the dictionary would give when `id` is set.
inline PExpr ec(Value value, std::optional<ObjectId> id = std::nullopt) {
  return PExpr::Const{PConst{id, std::move(value)}};
}
inline PExpr cmp(qn_ir::expr::CmpOp op, PExpr l, PExpr r) { return PExpr::Cmp{op, std::move(l), std::move(r)}; }
inline PExpr call(qn_ir::expr::Func f, std::vector<PExpr> args) { return PExpr::Call{f, std::move(args)}; }

// Builds, in order, the integer parameters a test expects, for comparison with a run's `params`.
inline std::vector<SqlValue> ints(std::initializer_list<std::int64_t> xs) {
  std::vector<SqlValue> out;
  for (auto x : xs) out.push_back(SqlValue::integer(x));
  return out;
}

// Result of `generate`. On failure only `error` is filled; on success `error` stays empty.
struct Run {
  std::string sql;
  std::vector<SqlValue> params;
  std::vector<Dom> doms;
  std::string error;  // the message when generation failed
};

// set_synthetic runs before root so that generation can read the entries. Parameters are read from
// the generator afterwards because root's result carries only the text and the domains.
inline Run generate(const Node& root, const std::vector<Var>& outputs, GenFlags flags = {},
                    std::vector<std::pair<ObjectId, Value>> synthetic = {}) {
  Gen gen(flags);
  gen.set_synthetic(std::move(synthetic));
  auto st = gen.root(root, outputs);
  Run out;
  if (!st) {
    out.error = st.error().message();
    return out;
  }
  out.sql = st->sql;
  out.doms = st->doms;
  out.params = gen.params().values();
  return out;
}

// The condition text of one expression over a relation that binds the given columns.
struct CondRun {
  std::string text;
  std::vector<SqlValue> params;
  std::string error;
};
// filter_pos is passed to Gen::cond unchanged. Unlike generate, params are collected even when the
// condition fails, so a test can see what was registered before the error.
inline CondRun cond_over(const PExpr& e, const Rel& scope, bool filter_pos = true, GenFlags flags = {},
                         std::vector<std::pair<ObjectId, Value>> synthetic = {}) {
  Gen gen(flags);
  gen.set_synthetic(std::move(synthetic));
  auto c = gen.cond(e, scope, filter_pos);
  CondRun out;
  if (!c) out.error = c.error().message();
  else out.text = *c;
  out.params = gen.params().values();
  return out;
}

// Columns keep the given order. emplace_back appends, so a repeated name gives two entries rather
// than the in-place replacement that Rel::set performs.
inline Rel scope_of(std::vector<std::pair<std::string, Col>> cols) {
  Rel rel;
  for (auto& [n, c] : cols) rel.cols.emplace_back(Var(n), std::move(c));
  return rel;
}
// Both builders leave the statement field empty. term_col gives the stored-term domain; native_col
// gives a computed value of kind k.
inline Col term_col(std::string sql, bool nullable = false) { return Col{std::nullopt, std::move(sql), Dom::term(), nullable}; }
inline Col native_col(std::string sql, NativeKind k, bool nullable = false) {
  return Col{std::nullopt, std::move(sql), Dom::native(k), nullable};
}

}  // namespace qn_exec::sqlgen::testing
