#pragma once

// End-to-end SPARQL tests: data written as SPARQL INSERT DATA blocks is asserted through the
// store (one transaction per block, GRAPH blocks as graph memberships), then query text is
// prepared, run through the query engine, and its rows compared as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qn-core/engine/store.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-exec/engine.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/path/vtab.h"
#include "qn-sparql/lib.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::testing {

inline qn_exec::native::OperatorRegistry path_registry() {
  qn_exec::native::OperatorRegistry r;
  r.add(std::make_shared<qn_exec::path::vtab::PathOperator>(
      std::make_shared<qn_exec::path::engine::PathEngine>(100000, 256, 15)));
  return r;
}

// One cell as text: the value's display form, "-" when unbound.
inline std::string cell_text(const std::optional<qn_exec::result::ResultValue>& cell) {
  if (!cell) return "-";
  if (const auto* v = cell->as_value()) return v->display();
  return "[list]";
}

inline qn_core::Value term_value(const syntax::TermPattern& t) {
  if (const auto* iri = std::get_if<syntax::NamedNode>(&t)) return terms::named_node(iri->iri);
  if (const auto* lit = std::get_if<syntax::Literal>(&t)) return *terms::literal(*lit);
  ADD_FAILURE() << "fixture data holds only IRIs and literals";
  return qn_core::Value::str("");
}

class SparqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = qn_core::engine::Store::open(qn_core::testing::host(), dir_.file("sparql.qdb"), {});
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    ASSERT_TRUE(engine_.install(store_->writer()));
  }

  // Asserts the quads of an INSERT DATA text in one transaction.
  void load(std::string_view insert_data) {
    auto parsed = parse::parse(insert_data, env_.prefix_env());
    ASSERT_TRUE(parsed) << parsed.error().message();
    const auto& update = std::get<syntax::Update>(*parsed);
    auto done = store_->transact(10000, false, [&](qn_core::engine::Tx& tx) -> qn_core::Result<void> {
      for (const auto& op : update.operations) {
        for (const auto& q : std::get<syntax::InsertData>(op).data) {
          const qn_core::Value s = term_value(q.subject);
          const qn_core::Value p = terms::named_node(std::get<syntax::NamedNode>(q.predicate).iri);
          const qn_core::Value o = term_value(q.object);
          QN_TRY_ASSIGN(auto written, tx.assert_with(s, p, o));
          if (const auto* g = std::get_if<syntax::NamedNode>(&q.graph)) {
            const qn_core::Value gv = terms::named_node(g->iri);
            QN_TRY(tx.add_to_graph(written.eid, gv));
          }
        }
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  qn_core::Result<qn_exec::result::QueryResult> run(std::string_view text) {
    QN_TRY_ASSIGN(auto plan, prepare(text, env_));
    const auto* q = plan.as_query();
    QN_TRY_ASSIGN(auto prepared, engine_.prepare(q->query, {}));
    return engine_.execute(store_->writer(), false, prepared);
  }

  // The rows of a query, one line per row with cells joined by " | ", in result order.
  std::vector<std::string> rows(std::string_view text) {
    auto r = run(text);
    if (!r) return {"error: " + r.error().message()};
    std::vector<std::string> out;
    for (const auto& row : r->rows) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " | " : "") + cell_text(row[i]);
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> sorted_rows(std::string_view text) {
    auto out = rows(text);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The error message of a query, or "ok".
  std::string error(std::string_view text) {
    auto r = run(text);
    return r ? "ok" : r.error().message();
  }

  qn_core::testing::TempDir dir_;
  std::unique_ptr<qn_core::engine::Store> store_;
  qn_exec::QueryEngine engine_{100000, false, path_registry(), 64};
  env::Env env_ = env::Env::make(qn_ir::view::View::now());
};

}  // namespace qn_sparql::testing
