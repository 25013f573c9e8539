// Statement and clause checks: the entry, the write rules, UNION branches, time selections and
// the rule of each clause kind.

#include "qn-cypher/sema/check.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/shown.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/sema/errors.h"
#include "qn-cypher/sema/shape.h"

namespace qn_cypher::sema::check {
namespace {

using ast::Clause;
using ast::Expr;
using ast::ExprKind;

// Fails with the scope's undefined-variable error at the name's own span; REMOVE of labels and the
// SET forms that name a variable use it, because those clauses may only act on a variable that is
// already bound and never introduce one.
error::Result<void> must_be_bound(const ast::Name& name, const Scope& scope) {
  if (!scope.contains(name.text)) return std::unexpected(Scope::undefined(name.text, name.span));
  return {};
}

// Only the parameter form is looked at: a date or integer literal passes here, and the name is
// compared without `$`, as `CheckCtx::params` stores it.
error::Result<void> need_parameter(const ast::TimeArg& arg, const CheckCtx& ctx) {
  const auto* p = std::get_if<ast::TimeArg::Parameter>(&arg.kind);
  if (p && !ctx.params.contains(p->name))
    return syntax_error("missing parameter " + qn_core::shown::between(p->name, "`$"), arg.span);
  return {};
}

// The time selection of one branch: transaction time first, then valid time.
error::Result<void> check_time(const ast::TimeSel& sel, const CheckCtx& ctx) {
  // Only the AS OF form of a transaction-time selection is examined; any other alternative of
  // `TxSel` passes without a check here.
  if (sel.tx) {
    if (const auto* as_of = std::get_if<ast::TxSel::AsOf>(&*sel.tx)) {
      // Existence comes first, so `date($t)` with `t` not supplied is reported as a missing
      // parameter rather than as a refused date.
      QN_TRY(need_parameter(as_of->arg, ctx));
      if (const auto* d = std::get_if<ast::TimeArg::Date>(&as_of->arg.kind))
        return syntax_error(ast::time_arg_refused("AS OF", qn_core::shown::between(d->text, "`date('", "')`")), as_of->arg.span);
      const auto* p = std::get_if<ast::TimeArg::Parameter>(&as_of->arg.kind);
      // A parameter read as a date is refused like a date literal, so AS OF accepts only an
      // argument that is neither.
      if (p && p->as == ast::TimeArg::Parameter::As::Date)
        return syntax_error(ast::time_arg_refused("AS OF", qn_core::shown::between(p->name, "`date($", ")`")), as_of->arg.span);
    }
  }
  if (sel.valid) {
    // VALID AT also requires its parameter to exist, but refuses an integer literal instead of a
    // date, the reverse of AS OF.
    QN_TRY(need_parameter(*sel.valid, ctx));
    if (const auto* i = std::get_if<ast::TimeArg::Integer>(&sel.valid->kind))
      return syntax_error(ast::time_arg_refused("VALID AT", "`" + std::to_string(i->value) + "`"), sel.valid->span);
  }
  return {};
}

// The column names of a branch as the UNION message lists them: ["a", "b"].
std::string name_list(const std::vector<Col>& cols) {
  // With columns a and b this builds ["a", "b"], each name quoted by `quote_text`; no columns give
  // "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(cols[i].name);
  }
  return out + "]";
}

// Compares names only, position by position; kinds and spans are ignored, so (a, b) against (b, a)
// is a mismatch.
bool same_names(const std::vector<Col>& a, const std::vector<Col>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name) return false;
  return true;
}

// The rule of each clause kind against the branch's current scope, which the pattern clauses,
// UNWIND, WITH and CALL change. RETURN's columns become the branch's.
class ClauseRule {
 public:
  // The rule keeps references, so its const operators still change the caller's scope and columns;
  // `check_branch` builds a fresh rule for each clause over the same scope.
  ClauseRule(Scope& scope, const CheckCtx& ctx, std::optional<std::vector<Col>>& cols)
      : scope_(scope), ctx_(ctx), cols_(cols) {}

  error::Result<void> operator()(const Clause::Match& m) const {
    // Refused before any binding, so the error points at the length of the first variable-length
    // relationship rather than at a binding problem.
    if (m.mode == ast::MatchMode::RepeatableElements) {
      for (const auto& part : m.parts)
        for (const auto& rel : part.rels)
          if (rel.length)
            return std::unexpected(CypherError::unsupported(
                "REPEATABLE ELEMENTS with a variable-length pattern (walk semantics)", rel.length->span));
    }
    // Binding comes before WHERE so that the condition can use the variables this pattern
    // introduces.
    QN_TRY(bind_pattern(m.parts, scope_, ctx_, PatternUse::Match));
    // The WHERE of a MATCH may hold pattern predicates; aggregates stay refused there because
    // `aggregate_allowed` is false.
    if (m.where) QN_TRY(check_expr(*m.where, scope_, ctx_, Flags{.pattern_allowed = true}));
    return {};
  }
  error::Result<void> operator()(const Clause::Unwind& u) const {
    // The list is checked before the variable is declared, so the list cannot refer to the name
    // this UNWIND introduces unless that name was already bound.
    QN_TRY(plain(u.list));
    scope_.declare_value(u.variable.text);
    return {};
  }
  error::Result<void> operator()(const Clause::Create& c) const { return bind_pattern(c.parts, scope_, ctx_, PatternUse::Create); }
  error::Result<void> operator()(const Clause::Merge& m) const {
    // The single pattern is viewed as a span of one so that the shared binding rules run in MERGE
    // mode before the rules that only MERGE has.
    QN_TRY(bind_pattern(std::span(&m.pattern, 1), scope_, ctx_, PatternUse::Merge));
    for (const auto& rel : m.pattern.rels) {
      if (rel.length)
        return std::unexpected(
            CypherError::unsupported("a variable-length relationship in CREATE or MERGE", rel.length->span));
      // Zero types and two or more types fail alike, because MERGE must know which one
      // relationship it creates.
      if (rel.types.size() != 1) return syntax_error("MERGE needs exactly one relationship type", rel.span);
    }
    // The ON CREATE and ON MATCH items are checked after the pattern is bound, so they can use its
    // new variables.
    for (const auto& item : m.on_create) QN_TRY(check_set_item(item, scope_, ctx_));
    for (const auto& item : m.on_match) QN_TRY(check_set_item(item, scope_, ctx_));
    return {};
  }
  error::Result<void> operator()(const Clause::Set& s) const {
    for (const auto& item : s.items) QN_TRY(check_set_item(item, scope_, ctx_));
    return {};
  }
  error::Result<void> operator()(const Clause::Remove& r) const {
    for (const auto& item : r.items) {
      if (const auto* labels = std::get_if<ast::RemoveItem::Labels>(&item))
        QN_TRY(must_be_bound(labels->variable, scope_));
      else
        QN_TRY(plain(std::get<ast::RemoveItem::Property>(item).target));
    }
    return {};
  }
  error::Result<void> operator()(const Clause::Delete& d) const {
    for (const Expr& target : d.targets) {
      QN_TRY(plain(target));
      const auto& k = target.kind;
      // After the operand check, kinds that can never be a node, relationship or path are refused;
      // every other kind, such as a variable, property or call, passes on to run time.
      if (std::holds_alternative<ExprKind::Literal>(k) || std::holds_alternative<ExprKind::List>(k) ||
          std::holds_alternative<ExprKind::Map>(k) || std::holds_alternative<ExprKind::Binary>(k) ||
          std::holds_alternative<ExprKind::HasLabels>(k))
        return syntax_error("DELETE needs a node, relationship or path", target.span);
    }
    return {};
  }
  error::Result<void> operator()(const Clause::With& w) const {
    // `true` marks a WITH projection.
    QN_TRY_ASSIGN(auto projected, check_projection(w.projection, scope_, ctx_, true));
    // The WHERE of a WITH sees the names before it as well as the projected ones.
    if (w.where) {
      // The copy takes the projected names on top of the incoming ones only for the WHERE, so the
      // overlay never reaches the scope after the clause.
      Scope seen = scope_;
      seen.overlay(projected.scope);
      QN_TRY(check_expr(*w.where, seen, ctx_, Flags{.pattern_allowed = true}));
    }
    // After a WITH only its projected names remain in scope.
    scope_ = std::move(projected.scope);
    return {};
  }
  error::Result<void> operator()(const Clause::Return& r) const {
    QN_TRY_ASSIGN(auto projected, check_projection(r.projection, scope_, ctx_, false));
    // RETURN leaves the scope as it is; only the branch's columns change, and `check_branch`
    // refuses any clause after it.
    cols_ = std::move(projected.cols);
    return {};
  }
  error::Result<void> operator()(const Clause::CallSubquery& c) const {
    // The body starts from an empty scope plus only the imported names, each with its outer kind;
    // importing an unbound name fails at that name.
    Scope inner;
    for (const auto& name : c.imports) {
      const auto kind = scope_.get(name.text);
      if (!kind) return std::unexpected(Scope::undefined(name.text, name.span));
      inner.set(name.text, *kind);
    }
    QN_TRY_ASSIGN(const auto returned, check_query(*c.body, inner, ctx_));
    // The body's returned columns join the outer scope after the CALL; a body without RETURN adds
    // nothing, and a name already bound outside is refused instead of being replaced.
    for (const Col& col : returned) {
      if (scope_.contains(col.name))
        return syntax_error(
            "returned variable " + qn_core::shown::between(col.name) + " shadows a variable of the outer query", col.span);
      scope_.set(col.name, col.kind);
    }
    return {};
  }
  error::Result<void> operator()(const Clause::CallProcedure& c) const {
    // None means the procedure is not known, which is refused as unsupported before its arguments
    // are checked.
    const auto yielded = funcs::procedure_column(c.name);
    if (!yielded) return std::unexpected(CypherError::unsupported("procedure " + qn_core::shown::between(c.name), c.span));
    for (const Expr& arg : c.arguments) QN_TRY(plain(arg));
    for (const auto& [column, alias] : c.yields) {
      // Refused here, not when the first row would bind it: a database without rows would
      // otherwise let the mistake through.
      if (column.text != *yielded)
        return syntax_error(c.name + " yields only " + qn_core::shown::between(*yielded) + ", not " +
                                qn_core::shown::between(column.text),
                            column.span);
      // An alias replaces the column name in scope: with `YIELD col AS x`, only `x` is declared.
      scope_.declare_value(alias ? alias->text : column.text);
    }
    return {};
  }

 private:
  // A plain expression allows neither aggregates nor pattern predicates; whether it holds an
  // aggregate is not needed, so that result is dropped.
  error::Result<void> plain(const Expr& e) const {
    QN_TRY(check_expr(e, scope_, ctx_, Flags{}));
    return {};
  }

  Scope& scope_;
  const CheckCtx& ctx_;
  std::optional<std::vector<Col>>& cols_;
};

// One UNION branch from its own copy of the incoming scope; its columns, none without RETURN.
error::Result<std::optional<std::vector<Col>>> check_branch(const ast::SingleQuery& branch, Scope scope,
                                                            const CheckCtx& ctx) {
  // The branch's time selection is checked before any of its clauses.
  if (branch.time) QN_TRY(check_time(*branch.time, ctx));
  std::optional<std::vector<Col>> cols;
  for (std::size_t i = 0; i < branch.clauses.size(); ++i) {
    const Clause& clause = branch.clauses[i];
    // A RETURN that is not the last clause is refused before it is visited, so the columns are
    // only ever set from the final clause.
    if (const auto* ret = std::get_if<Clause::Return>(&clause); ret && i + 1 < branch.clauses.size())
      return syntax_error("RETURN must be the last clause", ret->projection.span);
    // Clauses run in order over the branch's own copy of the scope, so each clause sees the
    // bindings of those before it and no other branch sees them.
    QN_TRY(std::visit(ClauseRule(scope, ctx, cols), clause));
  }
  return cols;
}

// The write a single clause makes itself; `CALL { }` bodies are searched by the caller.
std::optional<Write> own_write(const Clause& clause) {
  if (const auto* c = std::get_if<Clause::Create>(&clause)) return Write{"CREATE", c->span};
  if (const auto* m = std::get_if<Clause::Merge>(&clause)) return Write{"MERGE", m->span};
  if (const auto* s = std::get_if<Clause::Set>(&clause)) {
    // A SET with no items has no span to report, so it gets the empty span.
    if (s->items.empty()) return Write{"SET", Span{0, 0}};
    return Write{"SET", std::visit([](const auto& item) { return item.span; }, s->items.front())};
  }
  // A REMOVE item carries no span of its own.
  if (std::holds_alternative<Clause::Remove>(clause)) return Write{"REMOVE", Span{0, 0}};
  // The detach flag chooses which name the messages use.
  if (const auto* d = std::get_if<Clause::Delete>(&clause)) return Write{d->detach ? "DETACH DELETE" : "DELETE", d->span};
  return std::nullopt;
}

}  // namespace

std::optional<Write> first_write(const ast::Query& query) {
  // The position reached in each query entered so far, innermost last: a `CALL { }` body is
  // searched before the clauses after it. Its own stack keeps any nesting safe.
  struct Range {
    const ast::Query* query;
    std::size_t branch;
    std::size_t clause;
  };
  // Starts at the first clause of the first branch of the statement itself.
  std::vector<Range> todo{{&query, 0, 0}};
  while (!todo.empty()) {
    Range& at = todo.back();
    // Every branch of this query has been searched, so the search resumes in the query that
    // entered it.
    if (at.branch == at.query->singles.size()) {
      todo.pop_back();
      continue;
    }
    const auto& clauses = at.query->singles[at.branch].clauses;
    // This branch is done, so the next one starts at its first clause.
    if (at.clause == clauses.size()) {
      ++at.branch;
      at.clause = 0;
      continue;
    }
    // The position is advanced before a body is pushed, so after the body the search goes on with
    // the clause after the CALL. For `MATCH ... CALL { CREATE ... } SET ...` this gives CREATE.
    const Clause& clause = clauses[at.clause++];
    if (auto write = own_write(clause)) return write;
    // Only CALL bodies are entered; expressions are never walked, so a write inside EXISTS is not
    // found here.
    if (const auto* call = std::get_if<Clause::CallSubquery>(&clause)) todo.push_back({&*call->body, 0, 0});
  }
  return std::nullopt;
}

error::Result<void> check(const ast::Query& query, const CheckCtx& ctx) {
  // The write rules run before any scope check, so a read-only view reports the write even when
  // the query also uses an unbound variable.
  if (const auto write = first_write(query)) {
    if (!ctx.writable)
      return std::unexpected(CypherError::unsupported(std::string(write->name) + " on a read-only view", write->span));
    // Any branch with a transaction or valid time selection is refused, not only the branch that
    // holds the write.
    for (const auto& branch : query.singles)
      if (branch.time && (branch.time->tx || branch.time->valid))
        return std::unexpected(
            CypherError::unsupported("USE with a write clause (writes apply to the current state)", branch.time->span));
  }
  // The statement starts with an empty scope, and its returned columns are not needed here.
  QN_TRY(check_query(query, Scope{}, ctx));
  return {};
}

error::Result<std::vector<Col>> check_query(const ast::Query& query, const Scope& scope, const CheckCtx& ctx) {
  // The nesting guard holds the raised depth for the rest of this call, which covers each nested
  // CALL or EXISTS body as well.
  QN_TRY_ASSIGN(const Nesting nest, Nesting::enter(ctx, query.span));
  const auto& all = query.union_all;
  // `union_all` holds one flag per UNION keyword; the check fails only when both true and false
  // occur, so a single branch with no flags passes.
  if (std::find(all.begin(), all.end(), true) != all.end() && std::find(all.begin(), all.end(), false) != all.end())
    return syntax_error("UNION and UNION ALL cannot be mixed", query.span);
  std::vector<Col> first;
  for (std::size_t i = 0; i < query.singles.size(); ++i) {
    const ast::SingleQuery& branch = query.singles[i];
    // Each branch is checked from the same incoming scope, because `check_branch` takes its own
    // copy.
    QN_TRY_ASSIGN(auto cols, check_branch(branch, scope, ctx));
    // With one branch a missing RETURN is allowed (a statement that only writes); with several,
    // every branch must return.
    if (query.singles.size() > 1 && !cols) return syntax_error("each UNION branch must end with RETURN", branch.span);
    // The first branch's columns become the reference; when there are several branches, the check
    // above ensures every later branch has columns.
    if (i == 0) {
      if (cols) first = std::move(*cols);
    } else if (!same_names(first, *cols)) {
      return syntax_error("UNION branches must return the same columns (" + name_list(first) + " vs " + name_list(*cols) + ")",
                    branch.span);
    }
  }
  // Empty when a single branch has no RETURN.
  return first;
}

error::Result<void> check_set_item(const ast::SetItem& item, const Scope& scope, const CheckCtx& ctx) {
  if (const auto* p = std::get_if<ast::SetItem::Property>(&item)) {
    // A property target is checked as an ordinary expression, so an unbound base variable fails
    // through the variable rule.
    QN_TRY(check_expr(p->target, scope, ctx, Flags{}));
    QN_TRY(check_expr(p->value, scope, ctx, Flags{}));
  } else if (const auto* r = std::get_if<ast::SetItem::Replace>(&item)) {
    QN_TRY(must_be_bound(r->variable, scope));
    QN_TRY(check_expr(r->value, scope, ctx, Flags{}));
  } else if (const auto* m = std::get_if<ast::SetItem::Merge>(&item)) {
    QN_TRY(must_be_bound(m->variable, scope));
    QN_TRY(check_expr(m->value, scope, ctx, Flags{}));
  } else {
    // Only the variable of a label item is checked; its labels need no scope.
    QN_TRY(must_be_bound(std::get<ast::SetItem::Labels>(item).variable, scope));
  }
  return {};
}

}  // namespace qn_cypher::sema::check
