// Pattern lowering: the pattern parts of one MATCH become one IR query, a join of relationship
// operators (triple patterns with a statement variable, or path patterns for variable-length
// relationships) and of node generators for the nodes nothing else binds, with labels,
// properties, `@id` values and the match mode as filters. Every invented variable takes a
// number from the statement's counter, so two lowerings of one statement never share one.

#include <algorithm>
#include <set>

#include "qn-core/vocab.h"
#include "qn-ir/vocab.h"
#include "qn-cypher/exec/mod.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::expr::Func;
using qn_ir::op::TriplePattern;
using qn_ir::path::PathExpr;
using qn_ir::view::View;
using pattern::Bind;
using pattern::PItem;

// The path link that matches any relationship step.
constexpr std::string_view kAnyRelationship = "urn:quarnel:sys:anyRelationship";
// Followed by a type's IRI, the path link that matches a step over a relationship of that type
// alone: a statement of the type whose end is a transaction (or a literal, unless the type is
// flagged a relationship) is no relationship, as for a fixed-length one.
constexpr std::string_view kRelationshipOf = "urn:quarnel:sys:relationshipOf:";

// One node pattern occurrence.
struct NodeInfo {
  std::string var;
  std::vector<std::vector<std::string>> labels;
  pattern::PropList props;
  std::optional<std::string> name;
  std::optional<cv::Value> id;
  bool statement = false;
  bool predicate = false;
};

// A variable-length relationship waiting for one of its endpoints to be anchored.
struct Pending {
  std::string left;
  std::string right;
  span::Span span;
  std::uint32_t min = 1;
  std::vector<std::string> types;  // none: any relationship
};

TermOrVar tv(const std::string& v) { return TermOrVar::var(v); }
Expr ev(const std::string& v) { return Expr::var(v); }
Expr call(Func f, std::vector<Expr> args) { return qn_ir::expr::Expr::Call{f, std::move(args)}; }
// An IRI, node, blank node or statement; a transaction is a value (an Integer), never a node.
Expr is_node(Expr e) { return call(Func::IsNode, {std::move(e)}); }
// An IRI, node or blank node: what a node pattern of its own reads.
Expr is_entity(Expr e) { return call(Func::IsEntity, {std::move(e)}); }
// What the object of a relationship predicate may be: anything but a transaction (a flagged
// predicate makes a relationship of a literal object, never a node of a transaction).
Expr not_tx(const Expr& e) {
  return Expr(qn_ir::expr::Expr::Or{{is_node(e), call(Func::IsLiteral, {e})}});
}
Expr all_of(std::vector<Expr> items) {
  return items.size() == 1 ? std::move(items.front()) : Expr(qn_ir::expr::Expr::And{std::move(items)});
}
Expr any_of(std::vector<Expr> items) {
  return items.size() == 1 ? std::move(items.front()) : Expr(qn_ir::expr::Expr::Or{std::move(items)});
}

using pattern::triple_at;
TermOrVar iri(std::string_view text) { return TermOrVar::constant(cv::Value::iri(text)); }

// NOT STRSTARTS(STR(e), "urn:quarnel:sys:")
Expr not_sys(Expr e) {
  return Expr::not_(call(Func::StrStarts, {call(Func::Str, {std::move(e)}),
                                           Expr::constant(cv::Value::str(qn_core::vocab::kSys))}));
}

// The statement (s, p, o) is a relationship: p flagged so, or an unflagged p between two nodes.
// Either way its subject is a node: a transaction at an end is a value, never a node.
Expr rel_class(const Flags& f, const Expr& s, const Expr& p, const Expr& o) {
  auto in_rels = Exec::in_list(p, f.rels);
  auto in_props = Exec::in_list(p, f.props);
  Expr second = in_props ? all_of({is_node(o), Expr::not_(std::move(*in_props))}) : is_node(o);
  if (!in_rels) return all_of({is_node(s), std::move(second)});
  return all_of({is_node(s), any_of({all_of({std::move(*in_rels), not_tx(o)}), std::move(second)})});
}

constexpr std::size_t kMaxPatternRels = 64;

// `t` is an end of a relationship of one of `types` (of any type when there are none).
Expr rel_end(Exec& x, const Flags& f, const View& view, const std::string& t, const std::vector<std::string>& types) {
  std::vector<Expr> any;
  auto at_end = [&](const std::string* type) {
    for (const bool subject : {true, false}) {
      const std::string other = x.fresh("o");
      const std::string& s = subject ? t : other;
      const std::string& o = subject ? other : t;
      if (type) {
        Expr ends = all_of({is_node(ev(s)), f.rels.contains(*type) ? not_tx(ev(o)) : is_node(ev(o))});
        any.push_back(Expr::exists(Op::filter(triple_at(view, tv(s), iri(*type), tv(o)), std::move(ends))));
      } else {
        const std::string p = x.fresh("p");
        any.push_back(Expr::exists(Op::filter(
            triple_at(view, tv(s), tv(p), tv(o)),
            all_of({not_sys(ev(p)), Expr::ne(ev(p), Expr::constant(cv::Value::iri(qn_core::vocab::kRdfType))),
                    rel_class(f, ev(s), ev(p), ev(o))}))));
      }
    }
  };
  if (types.empty()) at_end(nullptr);
  for (const auto& type : types) at_end(&type);
  return any_of(std::move(any));
}

// Every node: the subjects of statements whose predicate is not a system IRI, and the objects
// of relationship statements, each as an operator over [t].
std::pair<Op, Op> node_sources(Exec& x, const Flags& f, const View& view, const std::string& t) {
  const std::string p = x.fresh("p"), o = x.fresh("o"), s = x.fresh("s"), p2 = x.fresh("p");
  Op subjects = Op::project_distinct(Op::filter(triple_at(view, tv(t), tv(p), tv(o)), not_sys(ev(p))), {t});
  Op objects = Op::project_distinct(
      Op::filter(triple_at(view, tv(s), tv(p2), tv(t)),
                 all_of({not_sys(ev(p2)), Expr::ne(ev(p2), Expr::constant(cv::Value::iri(qn_core::vocab::kRdfType))),
                         rel_class(f, ev(s), ev(p2), ev(t))})),
      {t});
  return {std::move(subjects), std::move(objects)};
}

// The nodes a lookup can find: those holding one of its terms, each once, or, for a value of
// the row, the join with the row's term, or those holding a value in its range, each once.
Op lookup_op(Exec& x, const View& view, const std::string& t, const pattern::Lookup& lk) {
  auto at = [&](TermOrVar o) {
    TriplePattern tp = triple_at(view, tv(t), iri(lk.iri), std::move(o));
    tp.volatile_ = lk.with_volatile;
    return tp;
  };
  if (lk.var) return at(tv(*lk.var));
  if (!lk.range.empty()) {
    const std::string o = lk.ordered ? lk.object : x.fresh("o");
    std::vector<Expr> tests;
    for (const auto& [op, number] : lk.range)
      if (auto e = pattern::num_test(op, ev(o), number)) tests.push_back(std::move(*e));
    Op in_range = Op::filter(at(tv(o)), all_of(std::move(tests)));
    return lk.ordered ? in_range : Op::project_distinct(std::move(in_range), {t});
  }
  // One DISTINCT over all the terms' patterns: a node holding two of the terms, or one term
  // twice, is found once. The planner drops the patterns of terms never stored.
  return Op::project_distinct(pattern::eq_op(view, tv(t), iri(lk.iri), lk.terms, true, lk.with_volatile, x.fresh("o")),
                              {t});
}

Op values_none(const std::vector<std::string>& vars) {
  qn_ir::op::Values v;
  for (const auto& name : vars) v.vars.emplace_back(name);
  return v;
}

}  // namespace

Result<pattern::Plan> Exec::lower_pattern(const std::vector<ast::PatternPart>& parts,
                                          const std::set<std::string, std::less<>>& bound, ast::MatchMode mode,
                                          const View& view, std::vector<pattern::Lookup>* lookups,
                                          bool endpoints_only, const pattern::PathEnds* ends_apart) {
  std::size_t rel_count = 0;
  for (const auto& part : parts) rel_count += part.rels.size();
  // Every relationship is a table of the match query, and SQLite joins at most 64 tables. The
  // refusal comes first, before the pairwise distinctness conditions of such a pattern are built.
  if (rel_count > kMaxPatternRels)
    return std::unexpected(CypherError::unsupported(
        "a pattern of more than " + std::to_string(kMaxPatternRels) + " relationships (SQLite joins at most 64 tables)",
        parts.front().span));
  auto fl = flags(view);
  if (!fl) return std::unexpected(std::move(fl).error());
  pattern::Plan plan;
  std::map<std::string, std::string, std::less<>> names;
  std::set<std::string, std::less<>> anchored, rel_vars;
  std::vector<std::string> distinct_rels;
  std::vector<Expr> constraints;
  std::vector<Op> ops;
  std::vector<Pending> pending;
  std::vector<NodeInfo> nodes;
  std::set<std::string, std::less<>> looked_up;  // node variables a lookup already generates
  // Node variables that a relationship found earlier holds to be nodes in every match.
  std::set<std::string, std::less<>> node_tested;
  // The types of each typed fixed-length relationship.
  std::map<std::string, std::vector<std::string>, std::less<>> rel_types;

  auto ir_for = [&](const std::optional<ast::Name>& v) -> std::string {
    if (!v) return fresh("a");
    if (auto it = names.find(v->text); it != names.end()) return it->second;
    std::string x = fresh("x");
    names.emplace(v->text, x);
    return x;
  };
  auto add_bind = [&](const std::optional<ast::Name>& v, const std::string& var, bool rel) {
    if (!v) {
      plan.binds.push_back(Bind{"", var, rel, false, true, false});
      return;
    }
    for (const auto& b : plan.binds)
      if (b.name == v->text) return;
    plan.binds.push_back(Bind{v->text, var, rel, false, !bound.contains(v->text), false});
  };
  // The IRIs of the type names, skipping `rdf:type`, property predicates and repeats.
  auto type_iris = [&](const ast::RelPat& rp) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& t : rp.types) {
      auto r = resolve_name(t);
      if (!r) return std::unexpected(std::move(r).error());
      if (*r == qn_core::vocab::kRdfType || fl->props.contains(*r)) continue;
      // A part of a statement is no statement of its own, so no relationship can be one.
      if (qn_ir::vocab::is_virtual(*r))
        return std::unexpected(CypherError::unsupported(
            "relationship type `" + t.text + "`: a part of a statement is read as a property of a :Statement node s, s.`" +
                t.text + "`",
            t.span));
      if (std::find(out.begin(), out.end(), *r) == out.end()) out.push_back(std::move(*r));
    }
    return out;
  };

  for (const auto& part : parts) {
    std::vector<std::string> node_vars;
    for (const auto& np : part.nodes) {
      NodeInfo info;
      info.var = ir_for(np.variable);
      if (np.variable) info.name = np.variable->text;
      for (const auto& group : np.labels) {
        if (group.size() == 1 && group[0].text == "Statement") {
          info.statement = true;
          continue;
        }
        if (group.size() == 1 && group[0].text == "Predicate") {
          info.predicate = true;
          continue;
        }
        std::vector<std::string> iris;
        for (const auto& n : group) {
          if (n.text == "Statement" || n.text == "Predicate")
            return std::unexpected(CypherError::unsupported("Statement/Predicate inside a label disjunction", n.span));
          auto r = resolve_name(n);
          if (!r) return std::unexpected(std::move(r).error());
          iris.push_back(std::move(*r));
        }
        info.labels.push_back(std::move(iris));
      }
      if (np.properties) {
        auto c = collect_props(*np.properties, info.props, info.id, plan.deferred, plan.never);
        if (!c) return std::unexpected(std::move(c).error());
      }
      add_bind(np.variable, info.var, false);
      node_vars.push_back(info.var);
      nodes.push_back(std::move(info));
    }

    std::vector<PItem> rel_items;
    for (std::size_t i = 0; i < part.rels.size(); ++i) {
      const ast::RelPat& rp = part.rels[i];
      const std::string& left = node_vars[i];
      const std::string& right = node_vars[i + 1];
      if (rp.length || part.shortest) {
        // The path language has no property tests, so such a map is refused, never ignored; the
        // front end refuses it first, this guards patterns built any other way.
        if (rp.properties)
          return std::unexpected(CypherError::unsupported("property maps on variable-length relationships",
                                                          rp.properties->span));
        const std::uint32_t min = rp.length ? rp.length->min : 1;
        const std::optional<std::uint32_t> max = rp.length ? rp.length->max : std::optional<std::uint32_t>(1);
        if (part.shortest && min > 1)
          return std::unexpected(CypherError::unsupported("shortest-path minimum length (Cypher allows 0 or 1)",
                                                          rp.length->span));
        // Ends instead of trails. Where the rows are read only as a set of their node bindings
        // and nothing reads the segment's list, REACH, which reports each end once, may stand in
        // for TRAIL, which reports it once per trail: both reach the same ends. A trail is a
        // walk, so REACH finds every end a trail does. Conversely, let a walk of n hops, min <= n
        // <= max, lead from s to e. For e != s a shortest walk from s to e has 1 <= k <= n hops
        // and meets no node twice (else a piece could be cut out), so it repeats no
        // relationship: a trail, within the bounds as long as min <= 1. For e == s, min 0 has
        // the empty trail; with min 1 a shortest closed walk through s meets no node but s twice
        // and is a trail when the pattern is directed, but an undirected one may step out and
        // back over one relationship (s-r-a-r-s), which no trail does, and keeps TRAIL. Beyond
        // these bounds (min above 1) a long enough walk need not be a trail. Relationships are
        // unique per MATCH, so another relationship of the pattern could rule out trails that
        // REACH would still report: the segment must be the only one. TRAIL fails past the hop
        // limit where REACH would answer, so the bound must be given and within that limit.
        const bool reach = endpoints_only && rel_count == 1 && !part.shortest && !part.variable && min <= 1 &&
                           (rp.direction != ast::Direction::Either || min == 0) && max &&
                           *max <= runner->path_max_hops() && !(rp.variable && bound.contains(rp.variable->text));
        const std::string pp = fresh("pp");
        auto types = type_iris(rp);
        if (!types) return std::unexpected(std::move(types).error());
        std::vector<PathExpr> links;
        for (const auto& t : *types) links.push_back(PathExpr::iri(std::string(kRelationshipOf) + t));
        if (rp.types.empty()) links.push_back(PathExpr::iri(kAnyRelationship));
        if (links.empty() || (max && *max < min)) {
          plan.never = true;
          ops.push_back(values_none({left, pp, right}));
        } else {
          PathExpr step = links.size() == 1 ? std::move(links.front()) : PathExpr::alt(std::move(links));
          if (rp.direction == ast::Direction::Incoming) step = std::move(step).inverse();
          if (rp.direction == ast::Direction::Either) {
            PathExpr back = step.inverse();
            step = PathExpr::alt({std::move(step), std::move(back)});
          }
          const auto path_mode = reach                                           ? qn_ir::path::PathMode::Reach
                   : !part.shortest                                ? qn_ir::path::PathMode::Trail
                   : *part.shortest == ast::ShortestKind::Shortest ? qn_ir::path::PathMode::AnyShortestTrail
                                                                   : qn_ir::path::PathMode::AllShortestTrail;
          // No upper bound reaches the path engine as none: the engine caps the search at its
          // hop limit and fails where the cap would cut it short. Under that cap no walk goes
          // beyond one hop past the limit (the hop that tells whether the cap cut anything), so
          // a larger bound is written as that one: the same walks are accepted, and the
          // automaton stays small enough for its states to show which revisits lead nowhere new.
          std::optional<std::uint32_t> walk_max = max;
          if (max && !reach && *max > runner->path_max_hops())
            walk_max = std::max(min, runner->path_max_hops() + 1);
          ops.push_back(qn_ir::op::PathPattern{view, max, tv(left), tv(right),
                                               PathExpr::repeat(std::move(step), min, walk_max),
                                               qn_ir::var::Var(pp), path_mode});
        }
        pending.push_back(Pending{left, right, rp.span, min, *types});
        if (reach) continue;  // REACH rows carry no list, and nothing reads one
        plan.binds.push_back(
            Bind{rp.variable ? rp.variable->text : "", pp, false, false,
                 !(rp.variable && bound.contains(rp.variable->text)), true});
        plan.seg_vars.push_back(pp);
        rel_items.push_back(PItem{PItem::Kind::Seg, pp});
        continue;
      }

      std::string start = left, end = right;
      if (rp.direction == ast::Direction::Incoming) std::swap(start, end);
      std::vector<std::pair<std::string, std::string>> orients{{start, end}};
      if (rp.direction == ast::Direction::Either && start != end) orients.emplace_back(end, start);
      const std::string r = ir_for(rp.variable);
      rel_vars.insert(r);
      anchored.insert(start);
      anchored.insert(end);
      if (std::find(distinct_rels.begin(), distinct_rels.end(), r) == distinct_rels.end()) distinct_rels.push_back(r);
      rel_items.push_back(PItem{PItem::Kind::Rel, r});
      add_bind(rp.variable, r, true);
      // The reverse orientation of an undirected relationship skips self-loops, which the
      // forward one already found.
      auto oriented = [&](std::size_t k, Op op) -> Op {
        if (k == 0) return op;
        return Op::filter(std::move(op), Expr::not_(qn_ir::expr::Expr::SameTerm{ev(start), ev(end)}));
      };
      std::vector<Op> alts;
      if (!rp.types.empty()) {
        auto types = type_iris(rp);
        if (!types) return std::unexpected(std::move(types).error());
        const bool any_flagged =
            std::any_of(types->begin(), types->end(), [&](const std::string& t) { return fl->rels.contains(t); });
        rel_types.emplace(r, *types);
        for (std::size_t k = 0; k < orients.size(); ++k) {
          const auto& [a, b] = orients[k];
          for (const auto& t : *types) {
            Op op = triple_at(view, tv(a), iri(t), tv(b)).with_eid(r);
            std::vector<Expr> ends;
            if (!node_tested.contains(a)) ends.push_back(is_node(ev(a)));
            if (!node_tested.contains(b)) ends.push_back(fl->rels.contains(t) ? not_tx(ev(b)) : is_node(ev(b)));
            if (!ends.empty()) op = Op::filter(std::move(op), all_of(std::move(ends)));
            alts.push_back(Op::project(oriented(k, std::move(op)), {a, r, b}));
          }
        }
        // Every match joins this relationship, so its tests hold for the ends of later ones.
        if (orients.size() == 1 || !any_flagged) node_tested.insert(start);
        if (!any_flagged) node_tested.insert(end);
      } else {
        for (std::size_t k = 0; k < orients.size(); ++k) {
          const auto& [a, b] = orients[k];
          const std::string p = fresh("p");
          Op op = Op::filter(triple_at(view, tv(a), tv(p), tv(b)).with_eid(r),
                             all_of({not_sys(ev(p)), Expr::ne(ev(p), Expr::constant(cv::Value::iri(qn_core::vocab::kRdfType))),
                                     rel_class(*fl, ev(a), ev(p), ev(b))}));
          alts.push_back(Op::project(oriented(k, std::move(op)), {a, r, b}));
        }
      }
      if (alts.empty()) {
        plan.never = true;
        ops.push_back(values_none({start, r, end}));
      } else {
        ops.push_back(alts.size() == 1 ? std::move(alts.front()) : Op(qn_ir::op::Union{std::move(alts)}));
      }
      if (rp.properties) {
        pattern::PropList props;
        std::optional<cv::Value> ignored_id;
        auto c = collect_props(*rp.properties, props, ignored_id, plan.deferred, plan.never);
        if (!c) return std::unexpected(std::move(c).error());
        for (const auto& [key, val] : props) {
          auto e = prop_constraint(tv(r), key, val, view, true, *fl);
          if (!e) return std::unexpected(std::move(e).error());
          if (!*e) plan.never = true;
          else constraints.push_back(std::move(**e));
        }
      }
    }

    if (part.variable) {
      pattern::PathBind pb{part.variable->text, {}};
      for (std::size_t i = 0; i < node_vars.size(); ++i) {
        pb.items.push_back(PItem{PItem::Kind::Node, node_vars[i]});
        if (i < rel_items.size()) pb.items.push_back(rel_items[i]);
      }
      plan.paths.push_back(std::move(pb));
    }
  }

  // A path search needs one bound endpoint; a node a path anchors anchors the next path. How
  // firmly a node is held without the path: 4 bound by the incoming row or a relationship, 3
  // by its identity, 2 by a property, 1 by a label or read from all nodes, 0 not at all.
  // A WHERE lookup on the node counts as a property.
  auto looked_up_by_where = [&](const NodeInfo& n) {
    if (!lookups || !n.name || n.statement || n.predicate) return false;
    return std::any_of(lookups->begin(), lookups->end(), [&](const pattern::Lookup& lk) {
      return lk.name == *n.name && (lk.var || !lk.terms.empty() || !lk.range.empty());
    });
  };
  // Ends of paths that nothing else holds, each read from all nodes as a labelled one is read
  // from its label: whether a query runs must not depend on whether its WHERE stands in the
  // MATCH, where a lookup can hold a node, or in a later WITH.
  std::set<std::string, std::less<>> scanned;
  // The first path each node variable ends, for what its end admits; a node matched apart,
  // ahead of the path that ends at it, admits the same.
  std::map<std::string, Pending, std::less<>> path_ends;
  for (const Pending& p : pending) {
    path_ends.emplace(p.left, p);
    path_ends.emplace(p.right, p);
  }
  if (ends_apart)
    for (const auto& [name, rp] : *ends_apart) {
      auto types = type_iris(*rp);
      if (!types) return std::unexpected(std::move(types).error());
      auto var = names.find(name);
      if (var == names.end()) continue;
      path_ends.emplace(var->second,
                        Pending{var->second, var->second, rp->span, rp->length ? rp->length->min : 1, std::move(*types)});
    }
  // What a path's end may be: a node, or a literal where the path may walk a predicate
  // flagged a relationship, which is one whatever its object, at any length as at one hop.
  auto path_end = [&](const Pending& p, const std::string& var) {
    const bool flagged = p.types.empty() ? !fl->rels.empty()
                                         : std::any_of(p.types.begin(), p.types.end(),
                                                       [&](const std::string& t) { return fl->rels.contains(t); });
    return flagged ? not_tx(ev(var)) : is_node(ev(var));
  };
  auto hold = [&](const std::string& var) {
    if (anchored.contains(var)) return 4;
    if (scanned.contains(var)) return 1;
    int best = 0;
    for (const NodeInfo& n : nodes) {
      if (n.var != var) continue;
      if (n.name && bound.contains(*n.name)) return 4;
      const bool by_property = !n.props.empty() || looked_up_by_where(n);
      best = std::max(best, n.id ? 3 : by_property ? 2 : (n.statement || n.predicate || !n.labels.empty()) ? 1 : 0);
    }
    return best;
  };
  // Nodes the path binds although they carry a label: the label only filters what the search
  // reaches, so the search runs once per node of the firmer side, never once per labelled
  // candidate of the other.
  std::set<std::string, std::less<>> reached;
  std::set<std::string, std::less<>> search_starts;
  while (!pending.empty()) {
    bool removed = false;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->left == it->right) {
        // A path back to its start binds no node of its own: the node is found without it.
        if (!hold(it->left)) scanned.insert(it->left);
        if (!anchored.contains(it->left)) search_starts.insert(it->left);
        it = pending.erase(it);
        removed = true;
        continue;
      }
      const int l = hold(it->left), r = hold(it->right);
      if (!l && !r) {
        ++it;
        continue;
      }
      const bool forward = l >= r;  // a tie searches forward
      const std::string& weaker = forward ? it->right : it->left;
      const std::string& firmer = forward ? it->left : it->right;
      // A node some search starts from is found without that search, so no later path may
      // bind it in turn: two paths must not each wait for the other's end.
      if (std::min(l, r) <= 1 && !search_starts.contains(weaker)) {
        if (std::min(l, r) == 1) reached.insert(weaker);
        anchored.insert(weaker);
        constraints.push_back(path_end(*it, weaker));
      }
      if (!anchored.contains(firmer)) search_starts.insert(firmer);
      it = pending.erase(it);
      removed = true;
    }
    if (!removed) scanned.insert(pending.front().left);
  }

  for (const auto& info : nodes) {
    const std::string& t = info.var;
    std::size_t first_group = 0;
    const bool from_row = info.name && bound.contains(*info.name);
    const bool elsewhere = from_row || anchored.contains(t) || rel_vars.contains(t);
    std::vector<Expr> prop_filters;
    std::vector<bool> known;  // per filter: the value is known now, not supplied per row
    for (const auto& [key, val] : info.props) {
      auto e = prop_constraint(tv(t), key, val, view, false, *fl);
      if (!e) return std::unexpected(std::move(e).error());
      if (!*e) {
        plan.never = true;
        continue;
      }
      prop_filters.push_back(std::move(**e));
      known.push_back(std::holds_alternative<pattern::PropVal::Value>(val.v));
    }
    // A property of a known value usually selects far fewer nodes than a label or a
    // relationship scan, so the first one becomes the node's generator: joined as the distinct
    // nodes that have it, it keeps exactly the rows its EXISTS filter would keep, and SQLite
    // can start from the property's index instead of testing every row.
    std::optional<Op> by_prop;
    if (!from_row && !info.id && !info.statement && !info.predicate) {
      for (std::size_t k = 0; k < prop_filters.size() && !by_prop; ++k) {
        const auto* ex = std::get_if<qn_ir::expr::Expr::Exists>(&prop_filters[k].node);
        if (!ex || ex->negated || !known[k]) continue;
        by_prop = Op::project_distinct(*ex->op, {t});
        prop_filters.erase(prop_filters.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    // Else a lookup of the WHERE, then a property of a value each incoming row supplies, joined
    // in the same way: a row-dependent value makes the query distinct over the bound elements,
    // so joining the property never multiplies a match.
    const bool may_generate = !from_row && !info.id && !info.statement && !info.predicate;
    // The key of a generator that may find entries that are no node's statements.
    std::optional<std::string> check_node;
    enum class By { Row, Terms, Range };
    auto lookup = [&](By by) -> pattern::Lookup* {
      if (!lookups || !info.name || looked_up.contains(t)) return nullptr;
      for (auto& lk : *lookups) {
        if (lk.name != *info.name) continue;
        const By kind = lk.var ? By::Row : !lk.range.empty() ? By::Range : By::Terms;
        if (kind == by && (kind != By::Terms || !lk.terms.empty())) return &lk;
      }
      return nullptr;
    };
    auto use_lookup = [&](pattern::Lookup& lk) {
      looked_up.insert(t);
      lk.used = true;
      if (lk.ordered) lk.object = fresh("o");
      by_prop = lookup_op(*this, view, t, lk);
      if (lk.with_volatile) check_node = lk.iri;
    };
    if (!by_prop && may_generate)
      if (auto* lk = lookup(By::Terms)) use_lookup(*lk);
    if (!by_prop && may_generate) {
      for (std::size_t k = 0; k < prop_filters.size() && !by_prop; ++k) {
        const auto* ex = std::get_if<qn_ir::expr::Expr::Exists>(&prop_filters[k].node);
        if (!ex || ex->negated || known[k]) continue;
        by_prop = *ex->op;
        prop_filters.erase(prop_filters.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    if (!by_prop && may_generate)
      if (auto* lk = lookup(By::Row)) use_lookup(*lk);
    // A range last: an equality usually selects fewer nodes.
    if (!by_prop && may_generate)
      if (auto* lk = lookup(By::Range)) use_lookup(*lk);
    // A volatile entry may belong to a subject without statements; a labelled node or one bound
    // elsewhere is checked by its label or binding, any other must be one of all nodes.
    // A node found through a stored statement of the key is one already, when the key is no
    // system one: that statement is tested first, through the index, and the node's other
    // statements only where its volatile entry alone found it.
    if (check_node && !elsewhere && info.labels.empty()) {
      auto [subjects, objects] = node_sources(*this, *fl, view, t);
      std::vector<Expr> any;
      if (!check_node->starts_with(qn_core::vocab::kSys))
        any.push_back(Expr::exists(triple_at(view, tv(t), iri(*check_node), tv(fresh("o")))));
      any.push_back(Expr::exists(std::move(subjects)));
      any.push_back(Expr::exists(std::move(objects)));
      constraints.push_back(any_of(std::move(any)));
    }
    if (by_prop && elsewhere) ops.push_back(std::move(*by_prop));
    if (elsewhere) {
      if (info.id) constraints.push_back(Expr::eq(ev(t), Expr::constant(*info.id)));
      if (info.statement && std::find(plan.stmt_vars.begin(), plan.stmt_vars.end(), t) == plan.stmt_vars.end())
        plan.stmt_vars.push_back(t);
      if (info.predicate) {
        std::vector<Expr> any;
        for (auto flag : kSchemaFlags) any.push_back(Expr::exists(triple_at(view, tv(t), iri(flag), tv(fresh("f")))));
        constraints.push_back(any_of(std::move(any)));
      }
    } else {
      bool entity = true;
      bool open_gen = false;  // found by its properties without a label, or read from every node
      std::optional<Op> gen;
      if (info.id) {
        entity = false;
        // A transaction is read as a value, never bound as a node, by name no more than by a
        // scan: statements about it are no properties or relationships of a node.
        if (info.id->is<cv::Tx>()) plan.never = true;
        const auto* stmt = info.id->as<cv::Stmt>();
        qn_ir::op::Values v;
        v.vars.emplace_back(t);
        v.rows.push_back({stmt ? TermOrVar::id(stmt->eid.id()) : TermOrVar::constant(*info.id)});
        gen = Op(std::move(v));
        const std::string p = fresh("p"), o = fresh("o"), s = fresh("s");
        if (stmt) {
          constraints.push_back(Expr::exists(triple_at(view, tv(s), tv(p), tv(o)).with_eid(t)));
        } else {
          constraints.push_back(any_of({Expr::exists(triple_at(view, tv(t), tv(p), tv(o))),
                                        Expr::exists(triple_at(view, tv(s), tv(p), tv(t)))}));
        }
      } else if (info.statement) {
        entity = false;
        const std::string p = fresh("p"), o = fresh("o"), s = fresh("s");
        gen = Op::project_distinct(Op::filter(triple_at(view, tv(s), tv(p), tv(o)).with_eid(t), not_sys(ev(p))), {t});
      } else if (info.predicate) {
        std::vector<Op> each;
        for (auto flag : kSchemaFlags) each.push_back(Op::project_distinct(triple_at(view, tv(t), iri(flag), tv(t + "_f")), {t}));
        gen = Op::project_distinct(qn_ir::op::Union{std::move(each)}, {t});
      } else if (by_prop) {
        gen = std::move(*by_prop);
        open_gen = info.labels.empty();
      } else if (!info.labels.empty()) {
        first_group = 1;
        std::vector<Op> each;
        for (const auto& l : info.labels[0])
          each.push_back(Op::project_distinct(triple_at(view, tv(t), iri(qn_core::vocab::kRdfType), iri(l)), {t}));
        gen = each.size() == 1 ? std::move(each.front())
                               : Op::project_distinct(qn_ir::op::Union{std::move(each)}, {t});
      } else {
        auto [subjects, objects] = node_sources(*this, *fl, view, t);
        gen = Op::project_distinct(qn_ir::op::Union{{std::move(subjects), std::move(objects)}}, {t});
        open_gen = true;
      }
      // A path's end found by its properties (without a label) or read from every node admits
      // what a relationship's end admits: a statement too, where it is an end of a relationship
      // the path may walk. Past the first hop the search itself sees to that; a path of no hops
      // needs the test.
      if (auto it = path_ends.find(t); open_gen && it != path_ends.end()) {
        entity = false;
        constraints.push_back(it->second.min > 0 ? path_end(it->second, t)
                                                 : any_of({is_entity(ev(t)),
                                                           all_of({is_node(ev(t)),
                                                                   rel_end(*this, *fl, view, t, it->second.types)})}));
      }
      ops.push_back(std::move(*gen));
      if (entity)
        for (auto& b : plan.binds)
          if (b.var == t) b.entity = true;
    }
    // As its label scan would have, a node the path reaches must be an entity.
    if (reached.contains(t) && !info.statement)
      for (auto& b : plan.binds)
        if (b.var == t) b.entity = true;
    for (std::size_t g = first_group; g < info.labels.size(); ++g) {
      std::vector<Expr> any;
      for (const auto& l : info.labels[g])
        any.push_back(Expr::exists(triple_at(view, tv(t), iri(qn_core::vocab::kRdfType), iri(l))));
      constraints.push_back(any_of(std::move(any)));
    }
    for (auto& e : prop_filters) constraints.push_back(std::move(e));
  }

  // Two relationships of types no one statement has both of are never one statement.
  auto apart = [&](const std::string& a, const std::string& b) {
    auto ta = rel_types.find(a), tb = rel_types.find(b);
    if (ta == rel_types.end() || tb == rel_types.end()) return false;
    return std::none_of(ta->second.begin(), ta->second.end(), [&](const std::string& t) {
      return std::find(tb->second.begin(), tb->second.end(), t) != tb->second.end();
    });
  };
  if (mode == ast::MatchMode::DifferentRelationships)
    for (std::size_t i = 0; i < distinct_rels.size(); ++i)
      for (std::size_t j = i + 1; j < distinct_rels.size(); ++j)
        // Relationship variables hold statement identifiers, so term identity is their equality
        // and spares the value comparison of `<>`.
        if (!apart(distinct_rels[i], distinct_rels[j]))
          constraints.push_back(
              Expr::not_(qn_ir::expr::Expr::SameTerm{ev(distinct_rels[i]), ev(distinct_rels[j])}));

  for (const auto& [name, var] : names)
    if (bound.contains(name)) plan.correlated.emplace_back(name, var);
  std::sort(plan.correlated.begin(), plan.correlated.end());
  plan.op = qn_ir::op::Join{std::move(ops), {}};
  if (!constraints.empty()) plan.filter = all_of(std::move(constraints));
  // The path engine keeps the relationships of one segment distinct; only a segment beside other
  // relationships of the match needs the check on each row.
  plan.check_distinct = mode == ast::MatchMode::DifferentRelationships && !plan.seg_vars.empty() &&
                        plan.seg_vars.size() + distinct_rels.size() > 1;
  return plan;
}

}  // namespace qn_cypher::exec
