#pragma once

// The planned form of a SPARQL update request: one operation per request operation, in request
// order. Planning reads no data and writes nothing; the runner (run.h) applies a plan inside
// one store write transaction. Ground data and templates keep the parser's term patterns, so
// that blank nodes get their identities only when the runner instantiates them.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qn-core/box.h"
#include "qn-core/error.h"
#include "qn-core/fn_ref.h"
#include "qn-core/value.h"
#include "qn-ir/op.h"
#include "qn-sparql/env.h"
#include "qn-sparql/syntax/algebra.h"

namespace qn_sparql::update {

using qn_core::Result;
using qn_core::Value;

// Where a template triple goes, or is taken from.
struct GraphRef {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Named {
    Value graph;  // an IRI, a node or a blank node
    friend bool operator==(const Named&, const Named&) = default;
  };
  struct Var {
    std::string name;  // bound by the WHERE solution
    friend bool operator==(const Var&, const Var&) = default;
  };
  std::variant<Default, Named, Var> ref;
  friend bool operator==(const GraphRef&, const GraphRef&) = default;
};

// One triple with its graph. Positions are the parser's term patterns, copied as written: IRIs
// are not canonicalised here.
struct Template {
  syntax::TermPattern subject;
  syntax::NamedNodePattern predicate;
  syntax::TermPattern object;
  GraphRef graph;
  friend bool operator==(const Template&, const Template&) = default;
};

struct UpdateOp {
  struct InsertData {
    std::vector<Template> templates;
  };
  struct DeleteData {
    std::vector<Template> templates;
  };
  // DELETE/INSERT ... WHERE and its short forms; either template list may be empty.
  struct Modify {
    std::vector<Template> deletes;
    std::vector<Template> inserts;
    qn_core::Box<qn_ir::IrQuery> where_query;
  };
  struct Create {
    Value graph;
    bool silent = false;
  };
  // CLEAR and DROP; no graph means every named graph.
  struct Clear {
    std::optional<Value> graph;
    bool silent = false;
    bool drop = false;
  };
  std::variant<InsertData, DeleteData, Modify, Create, Clear> op;
};

struct UpdatePlan {
  std::vector<UpdateOp> ops;
};

// Plans every operation of `update` in order; the first error ends planning. Refuses any
// request, even an empty one, with Unsupported "update on a non-current view" unless `env`
// reads the current state without a valid-time instant and outside a write scope. The two
// flags are the re-association hints of the request text (parse::assoc_hints).
[[nodiscard]] Result<UpdatePlan> plan_update(const syntax::Update& update, const env::Env& env, bool reassoc_add,
                                             bool reassoc_mul);

// --- conversions of one parsed element; each reads its graph first ------------------------

[[nodiscard]] Result<Template> insert_quad(const syntax::Quad& q);
[[nodiscard]] Result<Template> delete_quad(const syntax::Quad& q);
[[nodiscard]] Result<Template> insert_template(const syntax::Quad& q);
[[nodiscard]] Result<Template> delete_template(const syntax::Quad& q);
// The graph of a quad: a GRAPH IRI (a time IRI fails, a non-graph IRI is InvalidGraphName),
// the default graph, or a variable.
[[nodiscard]] Result<GraphRef> pattern_graph(const syntax::GraphName& g);
// The graph of CLEAR or DROP (`keyword`): none for NAMED; DEFAULT and ALL are unsupported.
[[nodiscard]] Result<std::optional<Value>> graph_target(const syntax::GraphTarget& t, std::string_view keyword);
// An IRI naming a graph in data, templates, CREATE, CLEAR and DROP.
[[nodiscard]] Result<Value> graph_iri(const syntax::NamedNode& iri);
// Every template graph variable must be an output variable of the WHERE query; the first that
// is not fails with Parse (no position).
[[nodiscard]] Result<void> check_graph_vars(const std::vector<Template>& templates, const qn_ir::IrQuery& where);

// Plans one operation; a DELETE/INSERT ... WHERE goes to `modify`, which lowers its WHERE.
using ModifyPlanner = qn_core::FnRef<Result<UpdateOp::Modify>(const syntax::DeleteInsert&)>;
[[nodiscard]] Result<UpdateOp> plan_operation(const syntax::UpdateOperation& op, ModifyPlanner modify);

}  // namespace qn_sparql::update
