/*
 * Binder copies a query's operator tree with each parameter replaced by its value from params_,
 * failing with InvalidQuery at the first parameter that has none. op and expr recurse into each
 * other (Exists holds an operator; Filter, Extend and OrderLimit hold expressions), and term
 * handles single term slots. Triple patterns also lose their graph selection: graph_join rewrites
 * a non-default one into a join or an existence filter against a membership pattern on the
 * statement identifier, naming fresh variables from graph_count_, so names stay distinct across
 * every pattern one Binder rewrites.
 */
#include "qn-exec/plan/bind.h"

#include "qn-core/shown.h"
#include "qn-ir/validate.h"

namespace qn_exec::plan::bind {

using qn_core::Result;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
namespace op = qn_ir::op;

// Only an exact name match counts; the error message shows the name through shown::between.
Result<qn_core::Value> Binder::lookup(const std::string& name) const {
  auto it = params_.find(name);
  if (it == params_.end())
    return qn_core::fail(qn_core::error::InvalidQuery{"missing parameter " + qn_core::shown::between(name)});
  return it->second;
}

// Only a parameter changes; variables and constants come back as given.
Result<TermOrVar> Binder::term(const TermOrVar& t) {
  if (const auto* p = t.as_param()) {
    QN_TRY_ASSIGN(auto v, lookup(p->name));
    return TermOrVar(std::move(v));
  }
  return t;
}

// The first failing item ends binding; no partial list is returned.
Result<std::vector<Expr>> Binder::exprs(const std::vector<Expr>& in) {
  std::vector<Expr> out;
  out.reserve(in.size());
  for (const auto& e : in) {
    QN_TRY_ASSIGN(auto b, expr(e));
    out.push_back(std::move(b));
  }
  return out;
}

// Each key keeps its direction; only its expression is bound.
Result<std::vector<qn_ir::agg::Key>> Binder::keys(const std::vector<qn_ir::agg::Key>& in) {
  std::vector<qn_ir::agg::Key> out;
  out.reserve(in.size());
  for (const auto& k : in) {
    QN_TRY_ASSIGN(auto e, expr(k.expr));
    out.push_back(qn_ir::agg::Key{std::move(e), k.descending});
  }
  return out;
}

// Each node is rebuilt with its children bound left to right; a Param node becomes a constant
// holding its value.
Result<Expr> Binder::expr(const Expr& e) {
  return std::visit(
      [&](const auto& n) -> Result<Expr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Param>) {
          QN_TRY_ASSIGN(auto v, lookup(n.name));
          return Expr::constant(std::move(v));
        } else if constexpr (std::is_same_v<T, Expr::Cmp> || std::is_same_v<T, Expr::Arith>) {
          QN_TRY_ASSIGN(auto l, expr(*n.lhs));
          QN_TRY_ASSIGN(auto r, expr(*n.rhs));
          return T{n.op, std::move(l), std::move(r)};
        } else if constexpr (std::is_same_v<T, Expr::SameTerm>) {
          QN_TRY_ASSIGN(auto l, expr(*n.lhs));
          QN_TRY_ASSIGN(auto r, expr(*n.rhs));
          return T{std::move(l), std::move(r)};
        } else if constexpr (std::is_same_v<T, Expr::Not> || std::is_same_v<T, Expr::Neg>) {
          QN_TRY_ASSIGN(auto x, expr(*n.operand));
          return T{std::move(x)};
        } else if constexpr (std::is_same_v<T, Expr::And> || std::is_same_v<T, Expr::Or> ||
                             std::is_same_v<T, Expr::Coalesce> || std::is_same_v<T, Expr::List>) {
          QN_TRY_ASSIGN(auto items, exprs(n.items));
          return T{std::move(items)};
        } else if constexpr (std::is_same_v<T, Expr::In>) {
          QN_TRY_ASSIGN(auto needle, expr(*n.needle));
          QN_TRY_ASSIGN(auto list, exprs(n.list));
          return T{std::move(needle), std::move(list), n.negated, n.same_term};
        } else if constexpr (std::is_same_v<T, Expr::If>) {
          QN_TRY_ASSIGN(auto c, expr(*n.cond));
          QN_TRY_ASSIGN(auto t, expr(*n.then));
          QN_TRY_ASSIGN(auto o, expr(*n.otherwise));
          return T{std::move(c), std::move(t), std::move(o)};
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          QN_TRY_ASSIGN(auto args, exprs(n.args));
          return T{n.func, std::move(args)};
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          // The EXISTS subquery is bound as an operator, so its parameters and graph selections
          // are rewritten too.
          QN_TRY_ASSIGN(auto o, op(*n.op));
          return T{std::move(o), n.negated, n.substitute};
        } else if constexpr (std::is_same_v<T, qn_ir::expr::Lookup>) {
          QN_TRY_ASSIGN(auto subject, expr(*n.subject));
          QN_TRY_ASSIGN(auto predicate, term(n.predicate));
          return T{n.view, std::move(predicate), std::move(subject), n.all, n.volatile_};
        } else {
          return n;  // Var, Const, Bound
        }
      },
      e.node);
}

// A default selection returns the pattern as is; otherwise the pattern is matched on the default
// graph and its statement identifier e is tied to the selected graphs through kInGraph.
Result<Op> Binder::graph_join(op::TriplePattern p) {
  op::GraphSel sel = std::move(p.graph);
  p.graph = op::GraphSel{};
  if (sel.is_default()) return Op(std::move(p));

  // The counter rises once per non-default selection: the first gets "~gsel0" and "~gvar0", the
  // next "~gsel1", so one pattern's two names share a number.
  std::uint32_t n = graph_count_++;
  // An existing statement variable is reused so the membership pattern joins on it.
  if (!p.eid) p.eid = Var("~gsel" + std::to_string(n));
  Var e = *p.eid;
  // The membership pattern reads p.view through the reference capture, so it must be built before
  // p is moved away.
  auto membership = [&](TermOrVar graph) {
    return op::TriplePattern{p.view,        op::GraphSel{}, std::nullopt,
                             TermOrVar(e),  TermOrVar(qn_core::Value::iri(kInGraph)),
                             std::move(graph), std::nullopt, false};
  };

  // A graph variable is bound by a plain join, so a statement in two graphs yields two rows, one
  // per graph.
  if (const auto* g = sel.as_var()) {
    auto m = membership(TermOrVar(g->var));
    return Op(op::Join{{Op(std::move(p)), Op(std::move(m))}, {}});
  }
  const auto& members = sel.as_set()->graphs;
  std::vector<TermOrVar> bound;
  bound.reserve(members.size());
  // Set members are bound first so that parameters are constants before the check below.
  for (const auto& t : members) {
    QN_TRY_ASSIGN(auto b, term(t));
    bound.push_back(std::move(b));
  }
  // A single graph joins like a variable would, with the bound term as the membership object.
  if (bound.size() == 1) {
    auto m = membership(std::move(bound[0]));
    return Op(op::Join{{Op(std::move(p)), Op(std::move(m))}, {}});
  }
  // Several graphs: keep each matching statement once, however many of them it belongs to.
  Var v("~gvar" + std::to_string(n));
  std::vector<Expr> consts;
  consts.reserve(bound.size());
  for (auto& t : bound) {
    const auto* c = t.as_const();
    // A variable left in a set after binding fails here.
    if (!c) return qn_core::fail(qn_core::error::InvalidQuery{"a graph set holds constants and parameters only"});
    consts.push_back(Expr::constant(*c));
  }
  // Keeps the membership rows whose graph variable equals one of the listed constants.
  Expr in = Expr::In{Expr(Expr::Var{v}), std::move(consts), false};
  Op inner = Op::filter(membership(TermOrVar(v)), std::move(in));
  // EXISTS keeps the outer rows as they are instead of repeating a statement for each listed graph
  // it belongs to; the shared e correlates the subquery with the statement.
  return Op::filter(std::move(p), Expr::exists(std::move(inner)));
}

Result<Op> Binder::op(const Op& o) {
  return std::visit(
      [&](const auto& n) -> Result<Op> {
        using T = std::decay_t<decltype(n)>;
        // The three slots are bound first; graph_join then binds the graph selection's own
        // parameters.
        if constexpr (std::is_same_v<T, op::TriplePattern>) {
          T p = n;
          QN_TRY_ASSIGN(p.subject, term(n.subject));
          QN_TRY_ASSIGN(p.predicate, term(n.predicate));
          QN_TRY_ASSIGN(p.object, term(n.object));
          return graph_join(std::move(p));
        } else if constexpr (std::is_same_v<T, op::PathPattern>) {
          T p = n;
          QN_TRY_ASSIGN(p.start, term(n.start));
          QN_TRY_ASSIGN(p.end, term(n.end));
          return Op(std::move(p));
        } else if constexpr (std::is_same_v<T, op::Values>) {
          T v{n.vars, {}};
          v.rows.reserve(n.rows.size());
          for (const auto& row : n.rows) {
            std::vector<std::optional<TermOrVar>> out;
            out.reserve(row.size());
            for (const auto& cell : row) {
              // A missing cell stays missing; only present cells are bound.
              if (!cell) {
                out.emplace_back(std::nullopt);
                continue;
              }
              QN_TRY_ASSIGN(auto b, term(*cell));
              out.emplace_back(std::move(b));
            }
            v.rows.push_back(std::move(out));
          }
          return Op(std::move(v));
        } else if constexpr (std::is_same_v<T, op::Unnest>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          QN_TRY_ASSIGN(auto list, expr(n.list));
          return Op(T{std::move(input), std::move(list), n.var});
        } else if constexpr (std::is_same_v<T, op::Join> || std::is_same_v<T, op::Union>) {
          // The members are bound one by one into a fresh list, never copied first.
          T out;
          out.ops.reserve(n.ops.size());
          for (const Op& member : n.ops) {
            QN_TRY_ASSIGN(auto bound, op(member));
            out.ops.push_back(std::move(bound));
          }
          // Union has no null_safe flag, so only a Join copies it.
          if constexpr (std::is_same_v<T, op::Join>) out.null_safe = n.null_safe;
          return Op(std::move(out));
        } else if constexpr (std::is_same_v<T, op::LeftJoin>) {
          QN_TRY_ASSIGN(auto left, op(*n.left));
          QN_TRY_ASSIGN(auto right, op(*n.right));
          std::optional<Expr> cond;
          // A left join without a condition keeps none.
          if (n.cond) { QN_TRY_ASSIGN(cond, expr(*n.cond)); }
          return Op(T{std::move(left), std::move(right), std::move(cond)});
        } else if constexpr (std::is_same_v<T, op::Filter>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          QN_TRY_ASSIGN(auto cond, expr(n.cond));
          return Op(T{std::move(input), std::move(cond)});
        } else if constexpr (std::is_same_v<T, op::Extend>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          QN_TRY_ASSIGN(auto e, expr(n.expr));
          return Op(T{std::move(input), n.var, std::move(e)});
        } else if constexpr (std::is_same_v<T, op::Aggregate>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          // The aggregates are bound in a copy; group_by variables pass unchanged.
          auto aggs = n.aggs;
          for (auto& a : aggs)
            if (a.arg) { QN_TRY_ASSIGN(a.arg, expr(*a.arg)); }
          return Op(T{std::move(input), n.group_by, std::move(aggs)});
        } else if constexpr (std::is_same_v<T, op::Project>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          return Op(T{std::move(input), n.vars, n.distinct});
        } else if constexpr (std::is_same_v<T, op::OrderLimit>) {
          QN_TRY_ASSIGN(auto input, op(*n.input));
          QN_TRY_ASSIGN(auto ks, keys(n.keys));
          std::optional<TermOrVar> skip, limit;
          // Skip and limit may be parameters and are bound like any term.
          if (n.skip) { QN_TRY_ASSIGN(skip, term(*n.skip)); }
          if (n.limit) { QN_TRY_ASSIGN(limit, term(*n.limit)); }
          // Validation let parameters through here; their values are checked now.
          if (skip) QN_TRY(qn_ir::validate::check_count(*skip, "skip"));
          if (limit) QN_TRY(qn_ir::validate::check_count(*limit, "limit"));
          return Op(T{std::move(input), std::move(ks), std::move(skip), std::move(limit)});
        } else {
          // A new operator kind stops compilation here until it gets its own branch.
          static_assert(std::is_same_v<T, op::RowNumber>);
          QN_TRY_ASSIGN(auto input, op(*n.input));
          QN_TRY_ASSIGN(auto ks, keys(n.keys));
          return Op(T{std::move(input), n.partition, std::move(ks), n.var});
        }
      },
      o.node);
}

}  // namespace qn_exec::plan::bind
