#pragma once

// Applies a planned update to an open store write transaction. Each operation sees the writes
// of those before it; within one operation every deletion happens before the first insertion.
// The first error ends the run with the writes made so far still in the transaction: the
// caller rolls the transaction back, so nothing of a failed request stays.

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qn-core/engine/tx.h"
#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/fn_ref.h"
#include "qn-ir/op.h"
#include "qn-sparql/update/inst.h"
#include "qn-sparql/update/plan.h"

namespace qn_sparql::update::run {

using qn_core::Eid;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::Value;
using qn_core::engine::Tx;
using inst::Solutions;

// Evaluates a WHERE query on the transaction's own connection, so it sees the request's
// earlier writes. Borrowed for the call of `run`.
using WhereFn = qn_core::FnRef<Result<Solutions>(Tx&, const qn_ir::IrQuery&)>;

// A triple with its graph; no graph is the default graph.
struct Item {
  inst::TripleN triple;
  std::optional<Value> graph;
};

[[nodiscard]] Result<void> run(const UpdatePlan& plan, Tx& tx, WhereFn where);

// The templates instantiated against one row; a template whose graph variable is unbound or
// bound to what cannot name a graph, or whose triple does not instantiate, is left out.
[[nodiscard]] Result<std::vector<Item>> instantiate_all(const std::vector<Template>& templates, const inst::Row& row);

// Deletes the items: reifications (a statement rdf:reifies a triple term) by the statement's
// identifier first, then every other triple by its content, or its memberships in its graph.
[[nodiscard]] Result<void> delete_items(Tx& tx, std::vector<Item> items);

// The identifiers a deleted term can stand for; empty when no statement can hold it.
[[nodiscard]] Result<std::vector<ObjectId>> candidate_ids(Tx& tx, const inst::Node& n);
// The stored (s, p, o) of a statement, live or retracted; none when there is no such row.
[[nodiscard]] Result<std::optional<std::array<ObjectId, 3>>> stored_content(qn_core::Executor& exec, Eid eid);
// The identifier of a graph value when the dictionary holds it; a value that is no IRI, node
// or blank node fails with InvalidGraphName.
[[nodiscard]] Result<std::optional<ObjectId>> known_graph(Tx& tx, const Value& graph);

// One insertion pass: an InsertData operation, or one solution of a DELETE/INSERT. Blank-node
// labels are scoped to it. Borrows the transaction for its lifetime.
class Inserter {
 public:
  explicit Inserter(Tx& tx) : tx_(tx) {}
  [[nodiscard]] Result<void> insert(const std::vector<Item>& items);
  // Asserts the triple (its triple terms first) and returns its statement.
  [[nodiscard]] Result<Eid> assert_triple(const inst::TripleN& t);
  [[nodiscard]] Result<ObjectId> resolve(const inst::Node& n);

 private:
  Tx& tx_;
  std::unordered_map<std::string, ObjectId> blanks_;
  std::unordered_map<std::string, Eid> reifiers_;
};

}  // namespace qn_sparql::update::run
