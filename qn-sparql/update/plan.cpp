/*
 * Turns a parsed update request into an UpdatePlan without reading or writing data. plan_update
 * checks the view, then plans each operation in turn through plan_operation, which hands a
 * DELETE/INSERT to plan_modify through a lambda that carries the environment and flags. Data and
 * template quads go through convert, which resolves the graph first and copies the term patterns
 * unchanged. Every graph IRI passes through graph_iri, which refuses the time namespace.
 * plan_modify lowers the WHERE into a projected IR query and then checks that template graph
 * variables are among its outputs.
 */
#include "qn-sparql/update/plan.h"

#include <set>

#include "qn-core/overloaded.h"
#include "qn-ir/validate.h"
#include "qn-sparql/dataset.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"

namespace qn_sparql::update {

namespace {

using qn_core::fail;
namespace err = qn_core::error;

}  // namespace

Result<Value> graph_iri(const syntax::NamedNode& iri) {
  // A prefix match on the time namespace fails with the Parse error before graph_name is asked, so
  // such an IRI is never turned into a graph value.
  if (iri.iri.starts_with(dataset::kTimeNs)) return fail(error::time_iri_in_graph(iri.iri));
  return dataset::graph_name(iri.iri);
}

Result<GraphRef> pattern_graph(const syntax::GraphName& g) {
  return std::visit(qn_core::Overloaded{
                        [](const syntax::DefaultGraph&) -> Result<GraphRef> { return GraphRef{GraphRef::Default{}}; },
                        [](const syntax::NamedNode& n) -> Result<GraphRef> {
                          // A bad graph IRI fails here, so the whole quad fails.
                          QN_TRY_ASSIGN(Value v, graph_iri(n));
                          return GraphRef{GraphRef::Named{std::move(v)}};
                        },
                        [](const syntax::Variable& v) -> Result<GraphRef> { return GraphRef{GraphRef::Var{v.name}}; },
                    },
                    g);
}

namespace {

// The parser already keeps each kind of data to the positions the grammar allows, and ground
// data holds no variables; the term patterns are copied whole, triple terms with them.
Result<Template> convert(const syntax::Quad& q) {
  // The graph is resolved before the template is built, so an invalid GRAPH IRI ends the
  // conversion without copying any term.
  QN_TRY_ASSIGN(GraphRef graph, pattern_graph(q.graph));
  return Template{q.subject, q.predicate, q.object, std::move(graph)};
}

}  // namespace

// All four conversions share convert, so data quads and template quads are handled alike at this
// stage.
Result<Template> insert_quad(const syntax::Quad& q) { return convert(q); }
Result<Template> delete_quad(const syntax::Quad& q) { return convert(q); }
Result<Template> insert_template(const syntax::Quad& q) { return convert(q); }
Result<Template> delete_template(const syntax::Quad& q) { return convert(q); }

Result<std::optional<Value>> graph_target(const syntax::GraphTarget& t, std::string_view keyword) {
  using Kind = syntax::GraphTarget::Kind;
  // GRAPH gives a value, and NAMED gives no value, meaning every named graph. DEFAULT and ALL fail
  // with the keyword attached, for example Unsupported "DROP ALL".
  switch (t.kind) {
    case Kind::Graph: {
      QN_TRY_ASSIGN(Value v, graph_iri(t.iri));
      return std::optional<Value>(std::move(v));
    }
    case Kind::Named:
      return std::optional<Value>();
    case Kind::Default:
      return fail(err::Unsupported{std::string(keyword) + " DEFAULT"});
    case Kind::All:
      // ALL falls through to the failure after the switch, which also catches any kind not listed.
      break;
  }
  return fail(err::Unsupported{std::string(keyword) + " ALL"});
}

Result<void> check_graph_vars(const std::vector<Template>& templates, const qn_ir::IrQuery& where) {
  // The transparent comparator lets contains take the name without building a new string; the set
  // holds the variables in scope at the query root.
  std::set<std::string, std::less<>> bound;
  for (const auto& v : qn_ir::validate::scope(where.root).vars) bound.insert(std::string(v.name()));
  for (const auto& t : templates) {
    const auto* var = std::get_if<GraphRef::Var>(&t.graph.ref);
    // Templates whose graph is Default or Named are skipped; only a variable graph is checked.
    if (!var || bound.contains(var->name)) continue;
    // Example: a template inside GRAPH ?g whose WHERE never binds ?g fails with "graph variable ?g
    // in a template is not bound by the WHERE pattern".
    return fail(err::Parse{err::Language::Sparql, std::nullopt,
                           "graph variable ?" + var->name + " in a template is not bound by the WHERE pattern"});
  }
  return {};
}

namespace {

Result<std::vector<Template>> convert_all(const std::vector<syntax::Quad>& quads,
                                          Result<Template> (*conv)(const syntax::Quad&)) {
  std::vector<Template> out;
  out.reserve(quads.size());
  for (const auto& q : quads) {
    // The first quad that fails ends the loop, and the templates already converted are discarded.
    QN_TRY_ASSIGN(Template t, conv(q));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

Result<UpdateOp> plan_operation(const syntax::UpdateOperation& op, ModifyPlanner modify) {
  return std::visit(
      qn_core::Overloaded{
          [](const syntax::InsertData& d) -> Result<UpdateOp> {
            QN_TRY_ASSIGN(auto ts, convert_all(d.data, insert_quad));
            return UpdateOp{UpdateOp::InsertData{std::move(ts)}};
          },
          [](const syntax::DeleteData& d) -> Result<UpdateOp> {
            QN_TRY_ASSIGN(auto ts, convert_all(d.data, delete_quad));
            return UpdateOp{UpdateOp::DeleteData{std::move(ts)}};
          },
          [&](const syntax::DeleteInsert& d) -> Result<UpdateOp> {
            // The caller's planner lowers the WHERE; its error ends planning of this operation.
            QN_TRY_ASSIGN(auto m, modify(d));
            return UpdateOp{std::move(m)};
          },
          [](const syntax::Load&) -> Result<UpdateOp> { return fail(err::Unsupported{"LOAD"}); },
          [](const syntax::Clear& c) -> Result<UpdateOp> {
            QN_TRY_ASSIGN(auto g, graph_target(c.target, "CLEAR"));
            // CLEAR and DROP share one struct, and the last flag tells them apart: false here,
            // true for DROP.
            return UpdateOp{UpdateOp::Clear{std::move(g), c.silent, false}};
          },
          [](const syntax::Drop& c) -> Result<UpdateOp> {
            QN_TRY_ASSIGN(auto g, graph_target(c.target, "DROP"));
            return UpdateOp{UpdateOp::Clear{std::move(g), c.silent, true}};
          },
          [](const syntax::Create& c) -> Result<UpdateOp> {
            // CREATE needs a single graph IRI, and a time IRI fails here as well.
            QN_TRY_ASSIGN(Value g, graph_iri(c.graph));
            return UpdateOp{UpdateOp::Create{std::move(g), c.silent}};
          },
          // Prepare refuses these by their keyword before planning; a plan is never made of one.
          [](const syntax::Transfer& t) -> Result<UpdateOp> {
            using K = syntax::Transfer::Kind;
            return fail(err::Unsupported{t.kind == K::Add ? "ADD" : t.kind == K::Move ? "MOVE" : "COPY"});
          },
      },
      op);
}

namespace {

// The WHERE of a DELETE/INSERT as a query of its own: the pattern's user variables, or the
// one constant "~row" when it has none, so that every solution still yields a row.
Result<UpdateOp::Modify> plan_modify(const syntax::DeleteInsert& d, const env::Env& env, bool reassoc_add,
                                     bool reassoc_mul) {
  UpdateOp::Modify m;
  QN_TRY_ASSIGN(m.deletes, convert_all(d.delete_quads, delete_template));
  QN_TRY_ASSIGN(m.inserts, convert_all(d.insert_quads, insert_template));
  // USING time IRIs choose when the WHERE reads; the writes always go to the current state.
  QN_TRY_ASSIGN(auto scope, dataset::ViewScope::from_dataset(d.using_dataset));
  lower::Lowerer lw(env);
  lw.reassoc_add = reassoc_add;
  lw.reassoc_mul = reassoc_mul;
  QN_TRY_ASSIGN(auto graphs, dataset::GraphDataset::from_dataset(d.using_dataset));
  lw.set_dataset(std::move(graphs));
  QN_TRY_ASSIGN(qn_ir::Op op, lw.pattern(d.pattern, scope));

  std::vector<std::string> names;
  for (const auto& v : qn_ir::validate::scope(op).vars) {
    // Variables starting with "~" are left out of the projection, so only the user's variables
    // become columns.
    if (!v.name().starts_with("~")) names.emplace_back(v.name());
  }
  // Example: WHERE { <a> <b> <c> } has no user variables, so each match is extended with ~row =
  // true and projected on that column alone, and one match still yields one row.
  if (names.empty()) {
    op = qn_ir::Op::extend(std::move(op), "~row", qn_ir::Expr::constant(Value::boolean(true)));
    names.emplace_back("~row");
  }
  std::vector<std::string_view> projected(names.begin(), names.end());
  m.where_query = qn_ir::IrQuery{qn_ir::Op::project(std::move(op), projected)};
  // The check runs against the projected query, so a graph variable counts as bound only if it is
  // one of the columns kept above.
  QN_TRY(check_graph_vars(m.deletes, *m.where_query));
  QN_TRY(check_graph_vars(m.inserts, *m.where_query));
  return m;
}

}  // namespace

Result<UpdatePlan> plan_update(const syntax::Update& update, const env::Env& env, bool reassoc_add,
                               bool reassoc_mul) {
  // Updates write the current state; this holds even for a request without operations.
  if (!env.view.is_now() || env.view.valid_at || env.in_write_scope) {
    return fail(err::Unsupported{"update on a non-current view"});
  }
  // The lambda captures env and both flags by reference, so plan_operation only passes the
  // DeleteInsert; it is used only within this call.
  auto modify = [&](const syntax::DeleteInsert& d) { return plan_modify(d, env, reassoc_add, reassoc_mul); };
  UpdatePlan plan;
  plan.ops.reserve(update.operations.size());
  for (const auto& op : update.operations) {
    // The first operation that fails ends planning, and the operations already planned are
    // discarded.
    QN_TRY_ASSIGN(auto planned, plan_operation(op, modify));
    plan.ops.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace qn_sparql::update
