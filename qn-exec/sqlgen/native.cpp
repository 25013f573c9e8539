// The call of the path engine's table function for an oriented path pattern, and the
// compilation of parts whose paths start from a variable bound only around them.
//
// A part (the optional side of a left join, a union branch, the sub-select of EXISTS) is
// compiled on its own, so a path in it may find its bound endpoint unbound there. In order:
// the column of an enclosing scope serves as the start (qn_path's arguments may name it);
// else a path whose other endpoint is bound there is searched from that end; else the part
// is compiled again joined with the distinct values of the start variables (its seed) taken
// from the relation that binds them.

#include "qn-exec/sqlgen/mod.h"

#include <algorithm>


namespace qn_exec::sqlgen {

namespace {

constexpr std::string_view kUnboundStart = "a path whose bound endpoint is not bound by a pattern joined with it";

void push_unique(std::vector<Var>& out, const Var& v) {
  for (const auto& x : out)
    if (x == v) return;
  out.push_back(v);
}

// The variable endpoints of every path in a part, where a seed could bind them.
void path_vars(const Node& n, std::vector<Var>& out) {
  if (const auto* p = n.as<Node::Path>()) {
    if (const auto* v = p->start.if_var()) push_unique(out, *v);
    if (const auto* v = p->end.if_var()) push_unique(out, *v);
    return;
  }
  if (const auto* j = n.as<Node::Join>()) {
    for (const auto& m : j->members) path_vars(m, out);
  } else if (const auto* u = n.as<Node::Union>()) {
    for (const auto& b : u->branches) path_vars(b, out);
  } else if (const auto* l = n.as<Node::LeftJoin>()) {
    path_vars(*l->left, out);
    path_vars(*l->right, out);
  } else if (const auto* f = n.as<Node::Filter>()) {
    path_vars(*f->input, out);
  } else if (const auto* e = n.as<Node::Extend>()) {
    path_vars(*e->input, out);
  } else if (const auto* pr = n.as<Node::Project>()) {
    // Only what the projection keeps can meet a seed from outside it.
    std::vector<Var> inner;
    path_vars(*pr->input, inner);
    for (const auto& v : inner)
      if (std::find(pr->vars.begin(), pr->vars.end(), v) != pr->vars.end()) push_unique(out, v);
  }
}

bool binds_var(const plan::PTerm& t, const Var& v) {
  const auto* x = t.if_var();
  return x && *x == v;
}

// Whether every row of `n` binds `v`. Unsure forms answer no.
bool binds_always(const Node& n, const Var& v) {
  if (const auto* t = n.as<Node::Triple>())
    return binds_var(t->s, v) || binds_var(t->p, v) || binds_var(t->o, v) || (t->eid && *t->eid == v);
  if (const auto* p = n.as<Node::Path>())
    return binds_var(p->start, v) || binds_var(p->end, v) || (p->path_var && *p->path_var == v);
  if (const auto* j = n.as<Node::Join>())
    return std::any_of(j->members.begin(), j->members.end(), [&](const Node& m) { return binds_always(m, v); });
  if (const auto* u = n.as<Node::Union>())
    return std::all_of(u->branches.begin(), u->branches.end(), [&](const Node& b) { return binds_always(b, v); });
  if (const auto* l = n.as<Node::LeftJoin>()) return binds_always(*l->left, v);
  if (const auto* f = n.as<Node::Filter>()) return binds_always(*f->input, v);
  if (const auto* e = n.as<Node::Extend>()) return binds_always(*e->input, v);
  if (const auto* pr = n.as<Node::Project>())
    return std::find(pr->vars.begin(), pr->vars.end(), v) != pr->vars.end() && binds_always(*pr->input, v);
  return false;
}

// `part` joined with `seed`, the seed pushed down to where the paths are compiled: into each
// member list of a join, each union branch, the input of a filter or extend and the required
// side of a left join. A join with the seed's distinct values of variables that every seed
// row binds keeps the part's rows that agree with the seed and adds no duplicate.
// Below a filter, an extend or a left join the seed's values would be read where the part on
// its own leaves them unbound (a union branch that never binds them, an optional side that
// may bind them), so the seed goes there only when the input binds every seed variable in
// every row; elsewhere the part stays as it is, which the join around it restricts alike.
Node seed_into(const Node& part, const Node& seed) {
  const auto& seed_vars = seed.as<Node::Project>()->vars;
  auto binds_seed = [&](const Node& input) {
    return std::all_of(seed_vars.begin(), seed_vars.end(), [&](const Var& v) { return binds_always(input, v); });
  };
  if (const auto* j = part.as<Node::Join>()) {
    Node::Join out{{seed}, j->vars};
    for (const auto& m : j->members) out.members.push_back(m);
    return out;
  }
  if (const auto* u = part.as<Node::Union>()) {
    Node::Union out;
    for (const auto& b : u->branches) {
      const bool binds_any = std::any_of(seed_vars.begin(), seed_vars.end(), [&](const Var& v) { return binds_always(b, v); });
      out.branches.push_back(binds_any ? seed_into(b, seed) : b);
    }
    return out;
  }
  if (const auto* f = part.as<Node::Filter>())
    return binds_seed(*f->input) ? Node::Filter{seed_into(*f->input, seed), f->cond} : part;
  if (const auto* e = part.as<Node::Extend>())
    return binds_seed(*e->input) ? Node::Extend{seed_into(*e->input, seed), e->var, e->expr} : part;
  if (const auto* l = part.as<Node::LeftJoin>())
    return binds_seed(*l->left) ? Node::LeftJoin{seed_into(*l->left, seed), *l->right, l->cond} : part;
  // A projection that keeps every seed variable commutes with the join: restricting its
  // rows to the seed's values before or after projecting (and removing duplicates) is one.
  if (const auto* pr = part.as<Node::Project>()) {
    const bool keeps_all = std::all_of(seed_vars.begin(), seed_vars.end(), [&](const Var& v) {
      return std::find(pr->vars.begin(), pr->vars.end(), v) != pr->vars.end();
    });
    if (keeps_all) return Node::Project{seed_into(*pr->input, seed), pr->vars, pr->distinct};
  }
  return Node::Join{{seed, part}, {}};
}

}  // namespace

qn_core::Error unbound_start() { return qn_core::error::Unsupported{std::string(kUnboundStart)}; }

bool is_unbound_start(const qn_core::Error& e) {
  const auto* u = e.as<qn_core::error::Unsupported>();
  return u && u->text == kUnboundStart;
}

const Col* Gen::visible(const Var& var, const Rel& joined, bool* beside) const {
  if (const Col* c = joined.col(var)) return c;
  for (auto it = outer_.rbegin(); it != outer_.rend(); ++it)
    for (const auto& [v, c] : *it->first)
      if (v == var && c.sql != "NULL") {
        if (beside) *beside = it->second;
        return &c;
      }
  return nullptr;
}

Gen::StartArg Gen::start_id(const Col& c) {
  // A computed value travels with its native kind: the path engine reads it as the result
  // decoder does and starts from its term.
  if (const auto* nk = c.dom.as<Dom::Native>()) return {c.sql, std::to_string(static_cast<int>(nk->kind))};
  return {c.sql, std::nullopt};
}

Result<Rel> Gen::path(const Node::Path& given, const Rel& joined) {
  // Where the search starts: a start bound by the patterns joined here; else a constant end;
  // else a start bound around the part; else an end bound around it.
  auto joined_here = [&](const plan::PTerm& t) { return !t.if_var() || joined.col(*t.if_var()); };
  auto bound_around = [&](const plan::PTerm& t) { return !t.if_var() || visible(*t.if_var(), joined, nullptr); };
  const bool turn = !joined_here(given.start) &&
                    (!given.end.if_var() || (!bound_around(given.start) && bound_around(given.end)));
  const Node::Path* n = &given;
  std::optional<Node::Path> turned;
  if (turn && !given.inverse.empty()) {
    turned = given;
    std::swap(turned->start, turned->end);
    std::swap(turned->path, turned->inverse);
    turned->dir = given.dir == Node::kReversed ? Node::kForward : Node::kReversed;
    n = &*turned;
  }
  StartArg start;
  // A start read from around the part is bound in the part too: the part on its own binds it
  // by the path, and its filters and binds read it there.
  std::optional<Col> start_around;
  if (const auto* var = n->start.if_var()) {
    bool beside = false;
    const Col* c = visible(*var, joined, &beside);
    if (!c) return qn_core::fail(unbound_start());
    if (beside) ++beside_uses_;
    start = start_id(*c);
    if (!joined.col(*var)) start_around = Col{std::nullopt, c->sql, c->dom, c->nullable};
  } else {
    start.sql = push(SqlValue::integer(n->start.as_id().as_i64()));
  }
  std::string p = alias('p');
  std::string path_text = push(SqlValue::text(n->path));
  std::string mode = push(SqlValue::text(n->mode));
  std::string hops = push(n->max_hops ? SqlValue::integer(*n->max_hops) : SqlValue::null());
  std::string view = push(SqlValue::text(n->view_text));
  // A shortest search stops at its end, so one whose end the patterns joined here bind gets
  // it as an argument: SQLite must then join those patterns first, whatever its statistics
  // say, instead of searching to every node and keeping the rows that reach the end.
  std::string target;
  if (const auto* var = n->end.if_var(); var && n->mode.find("SHORTEST") != std::string::npos)
    if (const Col* c = joined.col(*var); c && !c->nullable && c->dom == Dom::term()) target = ", " + c->sql;
  if (start.kind) target = (target.empty() ? ", NULL" : target) + ", " + *start.kind;
  Rel rel;
  rel.items.push_back(Item{"qn_path(" + start.sql + ", " + path_text + ", " + mode + ", " + hops + ", " +
                               view + target + ") AS " + p,
                           std::nullopt});
  std::string end = p + ".\"end\"";
  if (start_around) rel.set(*n->start.if_var(), std::move(*start_around));
  if (const auto* var = n->end.if_var())
    bind_read(rel, *var, Col{std::nullopt, end, Dom::term(), false});
  else
    rel.conds.push_back(end + " = " + push(SqlValue::integer(n->end.as_id().as_i64())));
  if (n->path_var)
    bind_read(rel, *n->path_var, Col{std::nullopt, p + ".path_json", Dom::path(n->dir == Node::kReversed), false});
  return rel;
}

Result<Rel> Gen::compile_seeded(const Node& part, const Node& source, const Rel& source_rel, qn_core::Error err) {
  std::vector<Var> candidates, seed_vars;
  path_vars(part, candidates);
  for (const auto& v : candidates) {
    const Col* c = source_rel.col(v);
    if (c && !c->nullable && c->sql != "NULL") seed_vars.push_back(v);
  }
  if (seed_vars.empty()) return std::unexpected(std::move(err));
  Node seed = Node::Project{source, seed_vars, true};
  return compile(seed_into(part, seed));
}

// The optional side reads the left side's columns while it stays one FROM item, which the
// left join then places right after the left side; as a derived table it is compiled from a
// seed of the left side instead.
Result<Rel> Gen::compile_optional(const Node& part, const Node& left, const Rel& left_rel) {
  const std::size_t params_before = params_.size();
  const std::size_t uses_before = beside_uses_;
  auto rel = [&] {
    OuterScope scope(*this, left_rel.cols, true);
    return compile(part);
  }();
  // The count is not reset: a nested part that read this left side's columns also keeps
  // this part from becoming a derived table.
  const bool reads_left = beside_uses_ != uses_before;
  // A derived table (a union, a grouping) is one FROM item too, but SQLite does not let it
  // read the tables beside it.
  const bool one_item = rel && rel->items.size() == 1 && !rel->items[0].on && !rel->items[0].text.starts_with("(");
  if (rel && (!reads_left || one_item)) return rel;
  if (!rel && !is_unbound_start(rel.error())) return rel;
  params_.values().resize(params_before);
  return compile_seeded(part, left, left_rel, rel ? unbound_start() : std::move(rel).error());
}

}  // namespace qn_exec::sqlgen
