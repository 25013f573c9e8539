// The entry of the lowering: the dataset, the four query forms, and the resolution of SPARQL
// variables and blank-node labels to IR variables.

#include "qn-ir/validate.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"

namespace qn_sparql::lower {

using qn_ir::Op;
using qn_ir::Var;

Lowerer::Lowerer(const env::Env& e) : env(e) {}

void Lowerer::set_dataset(dataset::GraphDataset ds) {
  if (ds.default_graphs.empty()) {
    active_graph = qn_ir::op::GraphSel::Default{};
  } else {
    std::vector<qn_ir::TermOrVar> graphs;
    for (const auto& g : ds.default_graphs) graphs.emplace_back(g);
    active_graph = qn_ir::op::GraphSel::Set{std::move(graphs)};
  }
  dataset = std::move(ds);
}

Var Lowerer::var(const std::string& name) const {
  auto it = renames.find(name);
  return it != renames.end() ? it->second : Var(name);
}

Var Lowerer::bnode_var(const std::string& label) {
  auto it = bnodes.find(label);
  if (it != bnodes.end()) return it->second;
  Var v = vars.fresh('b');
  bnodes.emplace(label, v);
  return v;
}

namespace {

// The variables of an operator's scope that the user could have named: invented ones
// ("~...") stay out of CONSTRUCT rows.
std::vector<std::string_view> user_vars(const qn_ir::validate::Scope& s) {
  std::vector<std::string_view> out;
  for (const auto& v : s.vars)
    if (!v.name().starts_with("~")) out.push_back(v.name());
  return out;
}

}  // namespace

Result<QueryPlan> lower_query_with(const syntax::Query& query, const env::Env& env, bool reassoc_add,
                                   bool reassoc_mul) {
  Lowerer lw(env);
  lw.reassoc_add = reassoc_add;
  lw.reassoc_mul = reassoc_mul;
  QN_TRY_ASSIGN(auto graphs, dataset::GraphDataset::from_dataset(query.dataset));
  lw.set_dataset(std::move(graphs));
  QN_TRY_ASSIGN(auto scope, dataset::ViewScope::from_dataset(query.dataset));

  using Form = syntax::Query::Form;
  if (query.form == Form::Describe) return std::unexpected(error::unsupported("DESCRIBE"));
  lw.set_semantics = query.form == Form::Ask;
  QN_TRY_ASSIGN(Op op, lw.pattern(query.pattern, scope));

  QueryPlan plan{qn_ir::IrQuery{std::move(op)}, QueryForm{QueryForm::Select{}}};
  if (query.form == Form::Construct) {
    // The scope is computed before the root moves into the projection; the names it returns
    // are views of variables that the projection shares.
    auto scope_vars = qn_ir::validate::scope(plan.query.root);
    plan.query.root = Op::project(std::move(plan.query.root), user_vars(scope_vars));
    plan.form = QueryForm{QueryForm::Construct{query.construct_template}};
  } else if (query.form == Form::Ask) {
    Op limited = Op::order_limit(Op::extend(std::move(plan.query.root), "~ask", qn_ir::Expr::constant(qn_core::Value::boolean(true))),
                                 {}, std::nullopt, 1);
    plan.query.root = Op::project(std::move(limited), {"~ask"});
    plan.form = QueryForm{QueryForm::Ask{}};
  }
  return plan;
}

}  // namespace qn_sparql::lower
