#pragma once

// The read operations of the JSON API and the JSON forms of what they read: events, reports,
// statements, path rows and SPARQL results.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <variant>

#include "bindings/json/lib.h"
#include "qn-core/event.h"
#include "qn-core/report.h"
#include "qn-exec/path/row.h"
#include "quarnel/sparql.h"
#include "quarnel/view.h"

namespace quarnel_json::read {

// A view over committed state from the member "view" (null when missing).
ApiResult<quarnel::view::View> view_from_json(const std::shared_ptr<quarnel::db::Db>& db, const Json& view);
// Runs the read operation `op` with the whole argument object and answers the result's JSON
// text. Over committed state every access of the operation shares one read transaction.
// `query` marks a query of `with`, whose object also names its operation in "op".
ApiResult<std::string> run_text(const quarnel::view::View& view, std::string_view op, const Json& args,
                                bool query = false);
// The same answer as a JSON value.
ApiResult<Json> run(const quarnel::view::View& view, std::string_view op, const Json& args, bool query = false);
// Refuses arguments that are not an object and members the read operation `op` does not take.
ApiResult<void> check_members(std::string_view op, const Json& args, bool query);

// An optional term argument: absent (missing or null), unknown (never interned), or its id.
struct Absent {};
struct Unknown {};
using OptId = std::variant<Absent, Unknown, qn_core::ObjectId>;

ApiResult<std::optional<qn_core::ObjectId>> required_id(const quarnel::view::View& view, const Json& args,
                                                        std::string_view name);
ApiResult<OptId> opt_id(const quarnel::view::View& view, const Json& args, std::string_view name);
ApiResult<std::string> str_arg(const Json& args, std::string_view name);

// Decodes identifiers through a view and appends their values' JSON text; each identifier is
// decoded and written once per decoder. Lives for one answer, on one thread.
class Decoder {
 public:
  explicit Decoder(const quarnel::view::View& view);
  // Fails with the decoding error; `out` is then left as it was.
  ApiResult<void> append(std::string& out, qn_core::ObjectId id);

 private:
  const quarnel::view::View& view_;
  std::unordered_map<std::int64_t, std::string> written_;
};

// The result forms append their JSON text to `out`, byte for byte what the JSON writer gives
// the same object (members in ascending byte order of their names). On a failure `out` holds
// a partial text and is to be dropped.
void event_json(std::string& out, const qn_core::Event& e);
Json report_json(const qn_core::report::TxReport& r);
// The text of the report object with the members `added` ((name, JSON text) pairs, in
// ascending byte order of their names, none a report member) merged in: byte for byte what
// the JSON writer gives the tree of `report_json` with those members set. A report of a large
// transaction lists as many statements: the text is written without the tree.
void append_report(std::string& out, const qn_core::report::TxReport& r,
                   std::span<const std::pair<std::string_view, std::string_view>> added);
ApiResult<void> triple_json(std::string& out, Decoder& dec, const qn_core::report::Triple& t);
ApiResult<void> path_row_json(std::string& out, Decoder& dec, const qn_exec::path::row::PathRow& row);
// {"kind": "select" | "ask" | "graph" | "update", ...}; a select row leaves unbound variables out.
Json sparql_json(const quarnel::sparql::SparqlResult& result);
Json rdf_term_json(const qn_sparql::results::term::RdfTerm& term);
Json rdf_triple_json(const qn_sparql::results::term::RdfTriple& triple);

}  // namespace quarnel_json::read
