#pragma once

// Lowering: a parsed SPARQL query (the algebra of qn-sparql/syntax) into one
// intermediate-representation query and the form its rows answer. No SQL is written and no
// data read: every decision rests on the text, the request's Env and the dataset clauses.
//
// The Lowerer is the per-query context. Its methods are grouped by construct family:
// lower/query.cpp (entry, forms, variables), lower/pattern.cpp (graph patterns),
// lower/bgp.cpp (basic graph patterns, triple terms, reification), lower/agg.cpp (grouping
// and solution modifiers), lower/expr.cpp (expressions) and lower/path.cpp (property paths).

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-ir/op.h"
#include "qn-sparql/dataset.h"
#include "qn-sparql/env.h"
#include "qn-sparql/lower/vars.h"
#include "qn-sparql/syntax/algebra.h"

namespace qn_sparql::lower {

using qn_core::Result;

// How the facade reads the rows of a lowered query.
struct QueryForm {
  // The rows are the solutions; the columns are the query's output variables.
  struct Select {
    friend bool operator==(const Select&, const Select&) = default;
  };
  // True when the query yields a row (it yields at most one).
  struct Ask {
    friend bool operator==(const Ask&, const Ask&) = default;
  };
  // The template triples as the parser gave them, instantiated over the rows.
  struct Construct {
    std::vector<syntax::TriplePattern> triples;
    friend bool operator==(const Construct&, const Construct&) = default;
  };
  using Variant = std::variant<Select, Ask, Construct>;
  Variant node;

  template <class V>
  const V* as() const { return std::get_if<V>(&node); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(node); }
  friend bool operator==(const QueryForm&, const QueryForm&) = default;
};

struct QueryPlan {
  qn_ir::IrQuery query;  // the three option flags are always clear
  QueryForm form;
};

// Lowers a parsed query under `env`. `reassoc_add` and `reassoc_mul` are the text's
// re-association hints (qn_sparql::parse::assoc_hints). DESCRIBE fails with Unsupported.
[[nodiscard]] Result<QueryPlan> lower_query_with(const syntax::Query& query, const env::Env& env, bool reassoc_add,
                                                 bool reassoc_mul);

namespace bgp {
struct BgpState;
struct Reifier;
}  // namespace bgp

// The context of one lowering. Borrows the Env for its lifetime; used by one thread.
class Lowerer {
 public:
  // Empty maps, the default graph active, both re-association flags clear.
  explicit Lowerer(const env::Env& env);

  // Installs the dataset: FROM graphs become the active graph set.
  void set_dataset(dataset::GraphDataset ds);

  // A SPARQL variable: its aggregate output when grouping renamed it, else itself.
  qn_ir::Var var(const std::string& name) const;
  // The variable standing for a blank-node label throughout the query.
  qn_ir::Var bnode_var(const std::string& label);

  // Graph patterns (lower/pattern.cpp).
  [[nodiscard]] Result<qn_ir::Op> pattern(const syntax::GraphPattern& p, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> graph_block(const std::string& iri, const syntax::GraphPattern& inner,
                                              const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> graph_var_block(const std::string& name, const syntax::GraphPattern& inner,
                                                  const dataset::ViewScope& scope);

  // Basic graph patterns (lower/bgp.cpp).
  [[nodiscard]] Result<qn_ir::Op> bgp(const std::vector<syntax::TriplePattern>& triples, const qn_ir::view::View& view);

  // Grouping and solution modifiers (lower/agg.cpp).
  [[nodiscard]] Result<qn_ir::Op> group(const syntax::Group& g, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> modifiers(const syntax::GraphPattern& p, const dataset::ViewScope& scope);

  // Expressions (lower/expr.cpp).
  [[nodiscard]] Result<qn_ir::Expr> expr(const syntax::Expression& e, const dataset::ViewScope& scope);
  qn_ir::Expr arith(qn_ir::expr::ArithOp op, qn_ir::Expr lhs, qn_ir::Expr rhs);

  // Property paths (lower/path.cpp).
  [[nodiscard]] Result<qn_ir::Op> path(const syntax::TermPattern& subject, const syntax::PropertyPath& path,
                                       const syntax::TermPattern& object, const qn_ir::view::View& view);
  [[nodiscard]] Result<qn_ir::TermOrVar> simple_position(const syntax::TermPattern& t);
  [[nodiscard]] Result<qn_ir::Op> expand(const qn_ir::TermOrVar& start, const syntax::PropertyPath& path,
                                         const qn_ir::TermOrVar& end, const qn_ir::view::View& view);
  [[nodiscard]] Result<qn_ir::Op> search(const qn_ir::TermOrVar& start, const syntax::PropertyPath& path,
                                         const qn_ir::TermOrVar& end, const qn_ir::view::View& view);

  std::unordered_map<std::string, qn_ir::Var> bnodes;
  std::unordered_map<std::string, qn_ir::Var> renames;
  dataset::GraphDataset dataset;
  qn_ir::op::GraphSel active_graph;
  const env::Env& env;
  vars::VarAlloc vars;
  std::uint32_t graph_var_uses = 0;
  // Whether the path being lowered has an end variable that a triple pattern of its own join
  // binds, so that a search of the whole path has a bound end.
  bool path_anchored = false;
  bool reassoc_add = false;
  bool reassoc_mul = false;
  // Whether the pattern being lowered only needs its distinct solutions: under ASK, EXISTS or
  // DISTINCT, and not under an aggregate or a slice that counts rows.
  bool set_semantics = false;

  // Sets `set_semantics` for the lowering of one part and restores it after.
  class SetSemantics {
   public:
    SetSemantics(Lowerer& lw, bool value) : lw_(lw), saved_(std::exchange(lw.set_semantics, value)) {}
    SetSemantics(const SetSemantics&) = delete;
    SetSemantics& operator=(const SetSemantics&) = delete;
    ~SetSemantics() { lw_.set_semantics = saved_; }

   private:
    Lowerer& lw_;
    bool saved_;
  };

 private:
  [[nodiscard]] Result<qn_ir::TermOrVar> position(const syntax::TermPattern& t, const qn_ir::view::View& view,
                                                  bgp::BgpState& st);
  [[nodiscard]] Result<void> triple_term(const syntax::TripleTerm& t, const bgp::Reifier& reifier,
                                         const qn_ir::view::View& view, bgp::BgpState& st);
  qn_ir::Op select_graph(qn_ir::op::TriplePattern tp, const std::vector<qn_ir::Var>& reifiers);

  [[nodiscard]] Result<qn_ir::Op> join(const syntax::GraphPattern& p, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> minus(const syntax::Minus& m, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> values(const syntax::Values& v);
  [[nodiscard]] Result<qn_ir::Op> service(const syntax::Service& s, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Op> graph(const syntax::Graph& g, const dataset::ViewScope& scope);
  [[nodiscard]] Result<qn_ir::Expr> call(const syntax::Expression& e, const dataset::ViewScope& scope);
};

namespace pattern {

// One operand of a flattened join: adjacent BGPs merged, or any other pattern.
struct Operand {
  struct Bgp {
    std::vector<syntax::TriplePattern> triples;
  };
  struct Pattern {
    const syntax::GraphPattern* pattern;  // borrowed from the query being lowered
  };
  std::variant<Bgp, Pattern> node;
};

void flatten_join(const syntax::GraphPattern& p, std::vector<Operand>& out);
void flatten_union(const syntax::GraphPattern& p, std::vector<const syntax::GraphPattern*>& out);
// Nested plain joins spliced in; the empty relation absorbs everything; one operator alone.
qn_ir::Op join_of(std::vector<qn_ir::Op> ops);
// Values with no variables and no rows: no solution.
qn_ir::Op empty_relation();
bool is_empty_relation(const qn_ir::Op& op);
// Join of nothing: one empty solution.
qn_ir::Op unit_relation();
// Whether every solution of `op` matched a triple of a named graph (so that graph exists).
bool matches_named_triple(const qn_ir::Op& op);

}  // namespace pattern

namespace bgp {

// What a reifier (the subject of rdf:reifies) can name.
struct Reifier {
  struct Var {
    qn_ir::Var var;
  };
  struct Const {
    qn_core::Value value;
  };
  struct Never {};
  std::variant<Var, Const, Never> node;
};

struct BgpState {
  std::vector<qn_ir::op::TriplePattern> patterns;
  std::vector<qn_ir::Expr> filters;
  std::vector<qn_ir::Var> reifiers;
  bool never_matches = false;
};

// Drops every pattern without statement variable that repeats a triple term's pattern.
void eliminate_redundant(std::vector<qn_ir::op::TriplePattern>& patterns);

}  // namespace bgp

namespace path {

bool recursive(const syntax::PropertyPath& p);
// The IRI and the length of a sequence of two or more links that all name one IRI.
std::optional<std::pair<std::string, std::uint32_t>> repeated_link(const syntax::PropertyPath& p);
[[nodiscard]] Result<qn_ir::PathExpr> expr(const syntax::PropertyPath& p);
qn_ir::PathExpr seq_or_alt(qn_ir::PathExpr left, qn_ir::PathExpr right, bool sequence);

}  // namespace path

namespace expr {

// The XSD constructor function an IRI names, or none.
std::optional<qn_ir::expr::Func> cast_of(std::string_view iri);
// Appends `e` to a conjunction (and_ = true) or disjunction, splicing a node of the same kind.
void push_flat(bool and_, qn_ir::Expr e, std::vector<qn_ir::Expr>& items);

}  // namespace expr

}  // namespace qn_sparql::lower
