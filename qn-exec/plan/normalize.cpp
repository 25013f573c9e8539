// Planning of operators. A sub-tree that can produce no row becomes `Node::Empty` carrying the
// scope variables of the operator it replaces, and the operators above simplify around it:
// single-input operators over nothing are nothing (their own expressions are never planned,
// so an error in them is not reported), joins with an empty member are empty, empty union
// branches and empty optional sides are dropped and their variables padded with NULL columns,
// and an aggregation over nothing without grouping is its one constant row.

#include "qn-exec/plan/normalize.h"

#include <algorithm>

#include "qn-exec/plan/unbound.h"
#include "qn-ir/validate.h"

namespace qn_exec::plan::normalize {

namespace op = qn_ir::op;
using qn_core::fail;
using qn_core::error::InvalidQuery;
using qn_ir::Var;

namespace {

// The validator's scope of the operator: the variables an `Node::Empty` standing in for it must
// still carry, so that operators above it find every column they expect.
std::vector<Var> scope_vars(const op::Op& o) { return qn_ir::validate::scope(o).vars; }

Node empty_of(const op::Op& o) { return Node::Empty{scope_vars(o)}; }

// A skip or limit: absent, or an integer constant of zero or more.
Result<std::optional<std::uint64_t>> count(const std::optional<qn_ir::TermOrVar>& t) {
  // An absent skip or limit stays absent rather than becoming zero, so "no LIMIT" is never read as
  // "LIMIT 0".
  if (!t) return std::optional<std::uint64_t>();
  // Only an integer constant of zero or more passes. A variable, an identifier, a non-integer
  // constant or a negative integer all reach the error: skip 3 gives 3, skip -1 fails.
  if (const Value* v = t->as_const()) {
    if (const auto* i = v->as<qn_core::value::Int>(); i && i->v >= 0)
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(i->v));
  }
  return fail(InvalidQuery{"invalid skip/limit " + t->debug()});
}

}  // namespace

// The parameter name is quoted in backticks, e.g. `x` gives "unbound parameter `x`".
std::unexpected<qn_core::Error> unbound_parameter(std::string_view name) {
  return fail(InvalidQuery{"unbound parameter `" + std::string(name) + "`"});
}

Node pad_missing(Node node, std::vector<Var> vars) {
  if (vars.empty()) return node;
  return Node::Pad{std::move(node), std::move(vars)};
}

// Filters are peeled off first, then the operator must be a pattern or a join whose members all
// pass in turn. A join with null-safe variables fails, and so does every other operator kind
// (union, optional, values and so on).
bool only_bgp(const op::Op& o) {
  const op::Op* cur = &o;
  while (const auto* f = std::get_if<op::Filter>(&cur->node)) cur = &*f->input;
  if (std::holds_alternative<op::TriplePattern>(cur->node)) return true;
  const auto* j = std::get_if<op::Join>(&cur->node);
  if (!j || !j->null_safe.empty()) return false;
  for (const op::Op& member : j->ops)
    if (!only_bgp(member)) return false;
  return true;
}

// `reads_` starts at the planner's own answers and is moved to the connection's memo only when the
// executor keeps one, so repeated queries over the same content share their lookups.
Planner::Planner(Executor& exec, const op::IrQuery& query)
    : exec_(exec), statement_rows_(query.statement_rows), distinct_over_patterns_(false), reads_(&own_reads_) {
  if (qn_core::exec::ContentMemos* memos = exec.content_memos()) reads_ = &memos->get<StoreReads>();
  route::PathList found;
  route::paths(query.root, found);
  path_copies_.reserve(found.size());
  // The copies are all made before any pointer is taken, and `path_copies_` is never changed
  // afterwards, so the pointers in `paths_` stay valid for the planner's life without depending on
  // the query tree.
  for (const op::PathPattern* p : found) path_copies_.push_back(*p);
  for (const op::PathPattern& p : path_copies_) paths_.push_back(&p);
  route::bound_by_non_paths(query.root, bound_);
  // Set only when the root is a distinct projection over an input made purely of patterns, joins
  // and filters.
  if (const auto* p = std::get_if<op::Project>(&query.root.node))
    distinct_over_patterns_ = p->distinct && only_bgp(*p->input);
}

// Each operator kind has its own branch. The final `static_assert` makes a new kind without a
// branch fail to compile instead of falling through.
Result<Node> Planner::plan(const op::Op& o) {
  return std::visit(
      [&](const auto& n) -> Result<Node> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, op::TriplePattern>) {
          QN_TRY_ASSIGN(std::optional<Node> node, triple(n));
          if (!node) return empty_of(o);
          return std::move(*node);
        } else if constexpr (std::is_same_v<T, op::PathPattern>) {
          return plan_path(o, n);
        } else if constexpr (std::is_same_v<T, op::Values>) {
          return plan_values(o, n);
        } else if constexpr (std::is_same_v<T, op::Unnest>) {
          return plan_unnest(o, n);
        } else if constexpr (std::is_same_v<T, op::Join>) {
          return plan_join(o, n);
        } else if constexpr (std::is_same_v<T, op::LeftJoin>) {
          return plan_left_join(o, n);
        } else if constexpr (std::is_same_v<T, op::Filter>) {
          QN_TRY_ASSIGN(Node input, plan(*n.input));
          // The Empty check comes before the node tests are read, so no predicate lookup is spent
          // on a filter over nothing.
          if (input.is<Node::Empty>()) return empty_of(o);
          QN_TRY_ASSIGN(std::optional<qn_ir::Expr> kept, settled_node_tests(input, n.cond));
          // Every conjunct was a settled node test, so the condition holds in each row and the
          // filter is dropped entirely.
          if (!kept) return input;
          QN_TRY_ASSIGN(PExpr cond, expr(*kept));
          return Node::Filter{std::move(input), std::move(cond)};
        } else if constexpr (std::is_same_v<T, op::Union>) {
          return plan_union(o, n);
        } else if constexpr (std::is_same_v<T, op::Extend>) {
          QN_TRY_ASSIGN(Node input, plan(*n.input));
          if (input.is<Node::Empty>()) return empty_of(o);
          QN_TRY_ASSIGN(PExpr e, expr(n.expr));
          return Node::Extend{std::move(input), n.var, std::move(e)};
        } else if constexpr (std::is_same_v<T, op::Aggregate>) {
          return plan_aggregate(o, n);
        } else if constexpr (std::is_same_v<T, op::Project>) {
          QN_TRY_ASSIGN(Node input, plan(*n.input));
          if (input.is<Node::Empty>()) return empty_of(o);
          bool distinct = n.distinct;
          // DISTINCT is dropped when `subjects_once` proves the rows already distinct. For
          // example, projecting ?s over (?s, p, o) with p not listed as multi-valued.
          if (distinct) {
            QN_TRY_ASSIGN(bool once, subjects_once(input, n.vars));
            distinct = !once;
          }
          return Node::Project{std::move(input), n.vars, distinct};
        } else if constexpr (std::is_same_v<T, op::OrderLimit>) {
          return plan_order_limit(o, n);
        } else {
          static_assert(std::is_same_v<T, op::RowNumber>);
          return plan_row_number(o, n);
        }
      },
      o.node);
}

// The subjects of a pattern with a constant predicate and object are each found once unless
// some subject holds that statement twice, which only a predicate `pred_multi` lists ever did;
// a volatile entry counts only for a subject without such a statement, and only one per
// subject and key.
Result<bool> Planner::subjects_once(const Node& input, const std::vector<Var>& vars) {
  // Only a projection onto one variable qualifies; DISTINCT ?s ?o keeps its DISTINCT.
  if (vars.size() != 1) return false;
  const Node* pattern = &input;
  while (const auto* f = pattern->as<Node::Filter>()) pattern = &*f->input;  // drops rows only
  const PTerm *s = nullptr, *p = nullptr, *o = nullptr;
  // A placeholder, overwritten for a volatile node so that its predicate identifier can be checked
  // through the same `p` pointer as a triple's. It must outlive that pointer, which it does as a
  // local of this function.
  PTerm volatile_key = PTerm::var(vars[0]);
  // A triple carrying a statement identifier (`eid`) is not treated as a plain pattern and is
  // excluded.
  if (const auto* t = pattern->as<Node::Triple>(); t && !t->eid) {
    s = &t->s;
    p = &t->p;
    o = &t->o;
  } else if (const auto* v = pattern->as<Node::Volatile>()) {
    volatile_key = PTerm::id(v->p);
    s = &v->s;
    p = &volatile_key;
    o = &v->o;
  }
  // The subject must be exactly the projected variable, and both predicate and object must be
  // identifiers. (?s, p, ?o) fails because its object is a variable.
  if (!s || !s->if_var() || *s->if_var() != vars[0] || !p->if_id() || !o->if_id()) return false;
  QN_TRY_ASSIGN(bool multi, is_multi(*p->if_id()));
  return !multi;
}

Result<std::optional<qn_ir::Expr>> Planner::settled_node_tests(const Node& input, const qn_ir::Expr& cond) {
  using qn_ir::expr::Func;
  const auto* t = input.as<Node::Triple>();
  // Only a single triple with an identifier predicate qualifies; any other input keeps the
  // condition unchanged.
  if (!t || !t->p.if_id()) return cond;
  const Var* s = t->s.if_var();
  const Var* o = t->o.if_var();
  // The variable tested when `e` is a one-argument call of `f` on a bare variable, else null.
  auto test_of = [&](const qn_ir::Expr& e, Func f) -> const Var* {
    const auto* c = e.as<qn_ir::Expr::Call>();
    if (!c || c->func != f || c->args.size() != 1) return nullptr;
    const auto* v = c->args[0].as<qn_ir::Expr::Var>();
    return v ? &v->var : nullptr;
  };
  auto is_end = [&](const Var* v) { return v && ((s && *v == *s) || (o && *v == *o)); };
  // isNode(end), or isNode(end) OR isLiteral(end), which is not a transaction
  auto settled = [&](const qn_ir::Expr& e) {
    if (is_end(test_of(e, Func::IsNode))) return true;
    const auto* any = e.as<qn_ir::Expr::Or>();
    if (!any || any->items.size() != 2) return false;
    const Var* v = test_of(any->items[0], Func::IsNode);
    // The pair is recognised only in the order isNode then isLiteral, and only when both test the
    // same end variable.
    return is_end(v) && test_of(any->items[1], Func::IsLiteral) && *test_of(any->items[1], Func::IsLiteral) == *v;
  };
  const auto* all = cond.as<qn_ir::Expr::And>();
  const std::vector<qn_ir::Expr> one{cond};
  // A condition that is not a conjunction is treated as a conjunction of one.
  const std::vector<qn_ir::Expr>& items = all ? all->items : one;
  // The `has_value_end` query is made only when some conjunct could be dropped.
  if (std::none_of(items.begin(), items.end(), settled)) return cond;
  QN_TRY_ASSIGN(bool values, has_value_end(*t->p.if_id()));
  if (values) return cond;
  std::vector<qn_ir::Expr> kept;
  for (const qn_ir::Expr& e : items)
    if (!settled(e)) kept.push_back(e);
  // For example, And[isNode(?s), ?o > 3] leaves ?o > 3, while And[a, isNode(?o), c] leaves And[a,
  // c].
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return std::move(kept.front());
  return qn_ir::Expr(qn_ir::Expr::And{std::move(kept)});
}

Result<Cell> Planner::const_cell(const Value& v) {
  QN_TRY_ASSIGN(Encoding enc, encode(v));
  // Unlike `constant`, a cell always gets an identifier: a value the dictionary lacks gets a
  // synthetic one.
  return Cell::id(enc.id ? *enc.id : synthetic_id(enc.value));
}

Result<Node> Planner::plan_values(const op::Op& o, const op::Values& v) {
  if (v.rows.empty()) return empty_of(o);
  PValues out{v.vars, {}};
  out.rows.reserve(v.rows.size());
  for (const auto& row : v.rows) {
    std::vector<std::optional<Cell>> cells;
    cells.reserve(row.size());
    for (const auto& term : row) {
      // An absent term in a VALUES row is an unbound cell.
      if (!term) {
        cells.emplace_back();
      } else if (const ObjectId* id = term->as_id()) {
        cells.push_back(Cell::id(*id));
      } else if (const Value* c = term->as_const()) {
        QN_TRY_ASSIGN(Cell cell, const_cell(*c));
        cells.push_back(cell);
      } else {
        // Anything other than an identifier or a constant in a row, such as a variable or
        // parameter, is rejected.
        return fail(InvalidQuery{"invalid Values cell " + term->debug()});
      }
    }
    out.rows.push_back(std::move(cells));
  }
  return Node::Values{std::move(out)};
}

Result<Node> Planner::plan_unnest(const op::Op& o, const op::Unnest& u) {
  QN_TRY_ASSIGN(Node input, plan(*u.input));
  if (input.is<Node::Empty>()) return empty_of(o);
  // A literal list of constants needs no list value at all: its rows are a constant table.
  const auto* list = u.list.as<qn_ir::Expr::List>();
  // `all_of` over an empty list is true, so an empty literal list takes this branch and yields
  // Empty below.
  bool all_const = list && std::ranges::all_of(list->items, [](const qn_ir::Expr& e) {
                     return e.is<qn_ir::Expr::Const>();
                   });
  if (all_const) {
    if (list->items.empty()) return empty_of(o);
    // One column and one row per item. Joined with the input this gives every combination: 2 input
    // rows with [1, 2, 3] give 6 rows.
    PValues rows{{u.var}, {}};
    rows.rows.reserve(list->items.size());
    for (const qn_ir::Expr& e : list->items) {
      QN_TRY_ASSIGN(Cell cell, const_cell(e.as<qn_ir::Expr::Const>()->value));
      rows.rows.push_back({cell});
    }
    std::vector<Node> members;
    members.push_back(std::move(input));
    members.push_back(Node::Values{std::move(rows)});
    return Node::Join{std::move(members), {}};
  }
  // Any other list is evaluated per row at run time.
  QN_TRY_ASSIGN(PExpr l, expr(u.list));
  return Node::Unnest{std::move(input), std::move(l), u.var};
}

Result<Node> Planner::plan_join(const op::Op& o, const op::Join& j) {
  std::vector<Node> members;
  members.reserve(j.ops.size());
  for (const op::Op& member : j.ops) {
    QN_TRY_ASSIGN(Node node, plan(member));
    // The first Empty member ends planning, so later members are not planned and their errors are
    // not reported.
    if (node.is<Node::Empty>()) return empty_of(o);
    // A nested plain join adds nothing but a level: splice its members in its place.
    if (auto* inner = node.as<Node::Join>(); inner && inner->vars.empty()) {
      for (Node& m : inner->members) members.push_back(std::move(m));
    } else {
      members.push_back(std::move(node));
    }
  }
  // A single member without null-safe variables replaces the join. A join with no members stays a
  // `Node::Join` with none.
  if (members.size() == 1 && j.null_safe.empty()) return std::move(members.front());
  return Node::Join{std::move(members), j.null_safe};
}

Result<Node> Planner::plan_left_join(const op::Op& o, const op::LeftJoin& j) {
  QN_TRY_ASSIGN(Node left, plan(*j.left));
  // An empty left side empties the whole operator without planning the right side.
  if (left.is<Node::Empty>()) return empty_of(o);
  QN_TRY_ASSIGN(Node right, plan(*j.right));
  if (right.is<Node::Empty>()) {
    // The right side's variables that `unbound_vars` picks out against the left side's scope
    // become NULL columns. The join condition is never planned in this case.
    return pad_missing(std::move(left),
                       unbound_vars(scope_vars(*j.right), qn_ir::validate::scope(*j.left)));
  }
  std::optional<PExpr> cond;
  if (j.cond) {
    QN_TRY_ASSIGN(PExpr c, expr(*j.cond));
    cond = std::move(c);
  }
  return Node::LeftJoin{std::move(left), std::move(right), std::move(cond)};
}

Result<Node> Planner::plan_union(const op::Op& o, const op::Union& u) {
  // The union's full scope. `bound` gathers variables only from kept branches, so a variable seen
  // only in empty branches is padded. For example, branches {?a} and {?b} with the second empty
  // give Pad(first, [?b]).
  std::vector<Var> all = scope_vars(o);
  std::vector<Node> kept;
  route::VarSet bound;
  for (const op::Op& branch : u.ops) {
    QN_TRY_ASSIGN(Node node, plan(branch));
    if (node.is<Node::Empty>()) continue;
    for (const Var& v : scope_vars(branch)) bound.insert(v);
    kept.push_back(std::move(node));
  }
  if (kept.empty()) return Node::Empty{std::move(all)};
  std::vector<Var> missing;
  for (const Var& v : all)
    if (!bound.contains(v)) missing.push_back(v);
  if (kept.size() == 1) return pad_missing(std::move(kept.front()), std::move(missing));
  return pad_missing(Node::Union{std::move(kept)}, std::move(missing));
}

Result<Node> Planner::plan_aggregate(const op::Op& o, const op::Aggregate& a) {
  QN_TRY_ASSIGN(Node input, plan(*a.input));
  if (input.is<Node::Empty>()) {
    // With grouping there are no groups at all, so there are no rows.
    if (!a.group_by.empty()) return empty_of(o);
    // An aggregation over nothing still has its one row: counts, sums and averages are 0,
    // lists are empty, a concatenation is the empty string and every other aggregate is
    // unbound.
    PValues row{{}, {{}}};
    for (const auto& agg : a.aggs) {
      row.vars.push_back(agg.var);
      std::optional<Cell> cell;
      using Kind = qn_ir::AggFunc::Kind;
      if (agg.func.kind == Kind::Count || agg.func.kind == Kind::Sum || agg.func.kind == Kind::Avg)
        cell = Cell::integer(0);
      if (agg.func.kind == Kind::Collect) cell = Cell::empty_list();
      if (agg.func.kind == Kind::GroupConcat) {
        // The empty string still needs an identifier, from the dictionary or a synthetic one, so
        // this may read the database or fail.
        QN_TRY_ASSIGN(Cell empty, const_cell(Value::str("")));
        cell = empty;
      }
      row.rows.front().push_back(cell);
    }
    return Node::Values{std::move(row)};
  }
  std::vector<PAgg> aggs;
  aggs.reserve(a.aggs.size());
  for (const auto& agg : a.aggs) {
    std::optional<PExpr> arg;
    // An aggregate without an argument keeps `arg` absent.
    if (agg.arg) {
      QN_TRY_ASSIGN(PExpr e, expr(*agg.arg));
      arg = std::move(e);
    }
    aggs.push_back(PAgg{std::move(arg), agg.func, agg.var, agg.distinct});
  }
  return Node::Aggregate{std::move(input), a.group_by, std::move(aggs)};
}

// Keys are planned in order, and the first failure is returned.
Result<std::vector<PKey>> Planner::keys(const std::vector<qn_ir::agg::Key>& in) {
  std::vector<PKey> out;
  out.reserve(in.size());
  for (const auto& key : in) {
    QN_TRY_ASSIGN(PExpr e, expr(key.expr));
    out.push_back(PKey{std::move(e), key.descending});
  }
  return out;
}

Result<Node> Planner::plan_order_limit(const op::Op& o, const op::OrderLimit& ol) {
  QN_TRY_ASSIGN(Node input, plan(*ol.input));
  if (input.is<Node::Empty>()) return empty_of(o);
  // Keys are planned before skip and limit are checked, so a faulty key expression is reported
  // ahead of a bad count.
  QN_TRY_ASSIGN(std::vector<PKey> ks, keys(ol.keys));
  QN_TRY_ASSIGN(std::optional<std::uint64_t> skip, count(ol.skip));
  QN_TRY_ASSIGN(std::optional<std::uint64_t> limit, count(ol.limit));
  return Node::Slice{std::move(input), std::move(ks), skip, limit};
}

Result<Node> Planner::plan_row_number(const op::Op& o, const op::RowNumber& r) {
  QN_TRY_ASSIGN(Node input, plan(*r.input));
  if (input.is<Node::Empty>()) return empty_of(o);
  QN_TRY_ASSIGN(std::vector<PKey> ks, keys(r.keys));
  // The partition variables pass through unchanged; only the keys are planned.
  return Node::RowNumber{std::move(input), r.partition, std::move(ks), r.var};
}

}  // namespace qn_exec::plan::normalize
