/*
 * Serves the read side of the JSON API and writes each answer as JSON text by hand. `run_text`
 * first checks the operation's member names. It sends SPARQL and Cypher text straight to the view,
 * and it runs every other operation through `run_one` inside the view's `one_read`. A `Decoder`,
 * made once per answer, turns object ids into value text and remembers each id's text, so a term
 * repeated across rows is decoded once. The hand-written forms put members in ascending byte order
 * of their names, and `run` parses the finished text back into a `Json` value.
 */
#include "bindings/json/read.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "bindings/json/value.h"

namespace quarnel_json::read {
namespace {

using qn_core::ObjectId;
using quarnel::view::View;
namespace qv = qn_core::view;

// The ceiling for numbers that reach the store as signed 64-bit values: asOf transaction numbers
// and the `since` of events.
constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

std::unexpected<BindError> arg_error(std::string message) {
  return std::unexpected(BindError::invalid_argument(std::move(message)));
}
std::unexpected<BindError> core_error(qn_core::Error e) { return std::unexpected(BindError::from_core(std::move(e))); }
// An argument error that marks an invalid term is converted into a core error and then into a
// `BindError` from it, as store errors are; any other argument error becomes an invalid-argument
// error carrying its own message.
std::unexpected<BindError> from_arg(const value::ArgError& e) {
  if (e.invalid_term()) return core_error(e.into_core());
  return arg_error(e.message());
}

// A request number above the largest signed value would turn negative in SQL: clamp it.
std::optional<std::int64_t> clamped_uint(const Json& j) {
  // `count_of` gives none for anything that is not a non-negative integer. For example,
  // 9223372036854775808 becomes 9223372036854775807, while 5 stays 5.
  auto n = count_of(j);
  if (!n) return std::nullopt;
  return *n > std::uint64_t(kMaxSigned) ? kMaxSigned : std::int64_t(*n);
}

std::string_view kind_text(qn_core::RetractKind k) {
  switch (k) {
    case qn_core::RetractKind::Explicit: return "explicit";
    case qn_core::RetractKind::Cascade: return "cascade";
    case qn_core::RetractKind::Supersede: return "supersede";
    case qn_core::RetractKind::Cardinality: return "cardinality";
  }
  // Reached only for a value outside the four enumerators; it is written as explicit.
  return "explicit";
}

void append_opt(std::string& out, const std::optional<std::int64_t>& v) {
  // A missing time is written as JSON null, so the member is always present.
  if (v) append_int(out, *v);
  else out += "null";
}

void append_kind(std::string& out, const std::optional<qn_core::RetractKind>& k) {
  if (!k) {
    out += "null";
    return;
  }
  out += '"';
  out += kind_text(*k);
  out += '"';
}

// A write clause refused by a read names where writes go: inside `with` (a query), its `ops`.
qn_core::Error read_only_hint(qn_core::Error e, bool query) {
  // Only Unsupported errors are rewritten: a text ending in the refusal suffix gains a pointer to
  // where writes belong, which differs inside and outside `with`. Every other error returns
  // unchanged.
  static constexpr std::string_view kRefused = " on a read-only view";
  const auto* u = e.as<qn_core::error::Unsupported>();
  if (u && u->text.ends_with(kRefused))
    return qn_core::error::Unsupported{u->text + (query ? ": the writes of with go in its ops"
                                                       : ": writes go through cypherWrite or transact")};
  // Inside `with`, a SPARQL update meets the view of the uncommitted writes.
  if (u && query && u->text == "update on a non-current view")
    return qn_core::error::Unsupported{"update in the queries of with: the writes of with go in its ops"};
  return e;
}

ApiResult<qn_ir::PathMode> path_mode(const Json& mode) {
  // A missing or null mode means reach. `run_path` has already refused any other non-string, so
  // this fallback never hides a bad type. The names are matched case-sensitively.
  if (!mode.is_string()) return qn_ir::PathMode::Reach;
  const auto& m = mode.get_ref<const std::string&>();
  if (m == "reach") return qn_ir::PathMode::Reach;
  if (m == "trail") return qn_ir::PathMode::Trail;
  if (m == "anyShortest") return qn_ir::PathMode::AnyShortest;
  if (m == "allShortest") return qn_ir::PathMode::AllShortest;
  return arg_error("unknown path mode " + quote_text(m));
}

// Appends `[item, item, ...]`, stopping at the first item that fails.
template <class List, class F>
ApiResult<void> append_array(std::string& out, const List& list, F&& item) {
  // The `first` flag puts a comma before every item except the first, so an empty list gives "[]".
  // On a failure, `out` keeps the bracket and the items written so far, with no closing bracket,
  // and must be dropped.
  out += '[';
  bool first = true;
  for (const auto& x : list) {
    if (!first) out += ',';
    first = false;
    auto ok = item(x);
    if (!ok) return ok;
  }
  out += ']';
  return {};
}

ApiResult<void> append_decoded_list(std::string& out, Decoder& dec, const std::vector<ObjectId>& ids) {
  // The items share the caller's decoder, so an id already written elsewhere in the same answer is
  // not decoded again.
  return append_array(out, ids, [&](ObjectId id) { return dec.append(out, id); });
}

// The text of a whole answer array: `item(out, x)` appends each element.
template <class List, class F>
ApiResult<std::string> array_text(const List& list, F&& item) {
  // The error is moved out on failure, so the partial text never reaches the caller.
  std::string out;
  auto ok = append_array(out, list, [&](const auto& x) { return item(out, x); });
  if (!ok) return std::unexpected(std::move(ok).error());
  return out;
}

ApiResult<std::string> decoded_text(const View& view, const std::vector<ObjectId>& ids) {
  // A fresh decoder per answer means ids repeated within `ids` are decoded once.
  Decoder dec(view);
  return array_text(ids, [&](std::string& out, ObjectId id) { return dec.append(out, id); });
}

// A member that, when given, must be a non-negative integer; none when missing or null.
ApiResult<std::optional<std::uint64_t>> opt_count(const Json& args, std::string_view name) {
  const Json& m = member(args, name);
  if (m.is_null()) return std::optional<std::uint64_t>{};
  auto n = count_of(m);
  if (!n) return arg_error(member_fault(args, name, "a non-negative integer"));
  return n;
}

ApiResult<std::string> run_path(const View& view, const Json& args) {
  // Arguments are checked in the order start, mode, maxHops, path text, and the first failure is
  // the one reported.
  auto start = required_id(view, args, "start");
  if (!start) return std::unexpected(std::move(start).error());
  const Json& mode_arg = member(args, "mode");
  // Checked here because `path_mode` would otherwise read a non-string mode, such as 3, as reach.
  if (!mode_arg.is_null() && !mode_arg.is_string()) return arg_error(member_fault(args, "mode", "a string"));
  auto mode = path_mode(mode_arg);
  if (!mode) return std::unexpected(std::move(mode).error());
  auto hops = opt_count(args, "maxHops");
  if (!hops) return std::unexpected(std::move(hops).error());
  // Without maxHops the limit is the largest 32-bit count. A larger request is clamped, so
  // 5000000000 becomes 4294967295.
  std::uint32_t max_hops = std::numeric_limits<std::uint32_t>::max();
  if (*hops) max_hops = std::uint32_t(std::min<std::uint64_t>(**hops, max_hops));
  auto text = str_arg(args, "path");
  if (!text) return std::unexpected(std::move(text).error());
  if (!*start) {
    // A start nothing mentions has no paths, but a bad path text is still the caller's error.
    auto checked = view.check_path(*text);
    if (!checked) return core_error(std::move(checked).error());
    return std::string("[]");
  }
  auto rows = view.path(**start, *text, *mode, max_hops);
  if (!rows) return core_error(std::move(rows).error());
  Decoder dec(view);
  // One decoder serves every row, so a node shared by many paths is decoded once.
  return array_text(*rows, [&](std::string& out, const qn_exec::path::row::PathRow& row) {
    return path_row_json(out, dec, row);
  });
}

ApiResult<std::string> run_values(const View& view, const Json& args) {
  auto s = required_id(view, args, "s");
  if (!s) return std::unexpected(std::move(s).error());
  auto key = required_id(view, args, "key");
  if (!key) return std::unexpected(std::move(key).error());
  // Both terms are encoded first so that an argument error in either one is still reported. If
  // either term was never interned, no value can exist, and the store is not asked.
  if (!*s || !*key) return std::string("[]");
  auto ids = view.values(**s, **key);
  if (!ids) return core_error(std::move(ids).error());
  return decoded_text(view, *ids);
}

ApiResult<std::string> run_triples(const View& view, const Json& args) {
  // Each position left empty is a wildcard for `view.triples`.
  std::optional<ObjectId> parts[3];
  bool unknown = false;
  const char* names[] = {"s", "p", "o"};
  // All three members are checked before the unknown short-circuit, so a malformed `o` is reported
  // even when `s` is unknown.
  for (int i = 0; i < 3; ++i) {
    auto id = opt_id(view, args, names[i]);
    if (!id) return std::unexpected(std::move(id).error());
    if (std::holds_alternative<Unknown>(*id)) unknown = true;
    if (const auto* oid = std::get_if<ObjectId>(&*id)) parts[i] = *oid;
  }
  // A named term that was never interned cannot occur in any statement, so no row can match.
  if (unknown) return std::string("[]");
  auto rows = view.triples(parts[0], parts[1], parts[2]);
  if (!rows) return core_error(std::move(rows).error());
  Decoder dec(view);
  return array_text(*rows,
                    [&](std::string& out, const qn_core::report::Triple& t) { return triple_json(out, dec, t); });
}

ApiResult<std::string> run_one(const View& view, std::string_view op, const Json& args) {
  // Member names were already checked by `check_members`; an unknown op here only comes from a
  // direct call.
  if (op == "path") return run_path(view, args);
  if (op == "events") {
    auto since = opt_count(args, "since");
    if (!since) return std::unexpected(std::move(since).error());
    // Without `since`, all events from 0 are read. A count above the signed range is clamped to
    // `kMaxSigned`.
    auto events = view.events_since(std::int64_t(std::min<std::uint64_t>(since->value_or(0), kMaxSigned)));
    if (!events) return core_error(std::move(events).error());
    return array_text(*events, [](std::string& out, const qn_core::Event& e) -> ApiResult<void> {
      event_json(out, e);
      return {};
    });
  }
  if (op == "graphs") {
    auto ids = view.graphs();
    if (!ids) return core_error(std::move(ids).error());
    return decoded_text(view, *ids);
  }
  if (op == "values") return run_values(view, args);
  if (op == "triples") return run_triples(view, args);
  if (op == "graphMembers") {
    auto graph = required_id(view, args, "graph");
    if (!graph) return std::unexpected(std::move(graph).error());
    if (!*graph) return std::string("[]");
    auto members = view.graph_members(**graph);
    if (!members) return core_error(std::move(members).error());
    // Graph members are statement ids and are written as bare numbers, with no decoding.
    return array_text(*members, [](std::string& out, qn_core::Eid e) -> ApiResult<void> {
      append_uint(out, e.number());
      return {};
    });
  }
  return arg_error("unknown read operation " + quote_text(op));
}

ApiResult<Json> run_sparql(const View& view, const Json& args, bool query) {
  auto text = str_arg(args, "text");
  if (!text) return std::unexpected(std::move(text).error());
  // An update's error names the terms it wrote from inside its transaction, as transact does.
  Named named;
  auto result = view.sparql(*text, [&](qn_core::engine::Tx& tx, const qn_core::Error& e) { named.note(tx, e); });
  // The read-only hint is applied to the error before `named` attaches the terms it recorded.
  if (!result) return named.bind(read_only_hint(std::move(result).error(), query));
  return sparql_json(*result);
}

// A row cell that is empty (an unbound variable) is left out of its object. `n` guards against
// rows and vars of different lengths: cells past the last var are ignored, and vars past the row's
// end are treated as unbound.
Json select_json(const qn_sparql::results::Solutions& solutions) {
  Json rows = Json::array();
  for (const auto& row : solutions.rows) {
    Json obj = Json::object();
    std::size_t n = std::min(row.size(), solutions.vars.size());
    for (std::size_t i = 0; i < n; ++i)
      if (row[i]) obj[solutions.vars[i]] = value::value_to_json(*row[i]);
    rows.push_back(std::move(obj));
  }
  return Json{{"kind", "select"}, {"vars", solutions.vars}, {"rows", std::move(rows)}};
}

}  // namespace

ApiResult<void> check_members(std::string_view op, const Json& args, bool query) {
  // A query of `with` names its operation and may carry a view, which it ignores.
  using M = std::string_view;
  // The `op` and `view` names appear in every list. Inside `with` the object carries them, and
  // `view` is accepted there but not used.
  static constexpr M kPath[] = {"maxHops", "mode", "op", "path", "start", "view"};
  static constexpr M kSparql[] = {"op", "text", "view"};
  static constexpr M kCypher[] = {"op", "params", "text", "view"};
  static constexpr M kEvents[] = {"op", "since", "view"};
  static constexpr M kGraphs[] = {"op", "view"};
  static constexpr M kValues[] = {"key", "op", "s", "view"};
  static constexpr M kTriples[] = {"o", "op", "p", "s", "view"};
  static constexpr M kGraphMembers[] = {"graph", "op", "view"};
  std::span<const M> members;
  if (op == "path") members = kPath;
  else if (op == "sparql") members = kSparql;
  else if (op == "cypher") members = kCypher;
  else if (op == "events") members = kEvents;
  else if (op == "graphs") members = kGraphs;
  else if (op == "values") members = kValues;
  else if (op == "triples") members = kTriples;
  else if (op == "graphMembers") members = kGraphMembers;
  else if (query && op == "cypherWrite")
    return arg_error("cypherWrite in the queries of with: the writes of with go in its ops, a Cypher write as an "
                     "operation \"cypher\"");
  else if (query && op == "transact")
    return arg_error("transact in the queries of with: the writes of with go in its ops");
  else return arg_error("unknown read operation " + quote_text(op));
  // Outside `with`, the operation arrives as the `op` parameter, so an `op` member in the
  // arguments is refused.
  if (!query && args.contains("op")) return arg_error("unknown member \"op\" of " + std::string(op));
  return check_args(args, members, op);
}

ApiResult<View> view_from_json(const std::shared_ptr<quarnel::db::Db>& db, const Json& v) {
  // The default is the present moment over committed state, and a missing or null `view` member
  // returns it unchanged.
  View view{qv::TimeView::now(), quarnel::view::Committed{db}};
  if (v.is_null()) return view;
  if (!v.is_object()) return arg_error("`view` must be an object");
  static constexpr std::string_view kViewMembers[] = {"instant", "kind", "tx", "validAt"};
  if (auto unknown = unknown_member(v, kViewMembers, "view")) return arg_error(*unknown);
  const Json& kind = member(v, "kind");
  if (!kind.is_null() && !kind.is_string()) return arg_error(member_fault(v, "kind", "a string"));
  // A missing `kind` means now.
  std::string k = kind.is_string() ? kind.get<std::string>() : "now";
  if (k == "now") {
    view.time.kind = qv::Now{};
  } else if (k == "history") {
    view.time.kind = qv::History{};
  } else if (k == "asOf") {
    const Json& tx = member(v, "tx");
    const Json& instant = member(v, "instant");
    // Refused both when tx and instant are given together and when neither is given.
    if (tx.is_null() == instant.is_null()) return arg_error("an asOf view needs exactly one of tx and instant");
    if (!tx.is_null()) {
      // A tx beyond the signed range is clamped rather than refused.
      auto t = clamped_uint(tx);
      if (!t) return arg_error("tx must be a non-negative integer");
      view.time.kind = qv::AsOfTx{*t};
    } else {
      auto ms = value::time_from_json(instant);
      if (!ms) return from_arg(ms.error());
      view.time.kind = qv::AsOfInstant{**ms};
    }
  } else {
    return arg_error("unknown view kind " + quote_text(k));
  }
  // validAt may be combined with any kind, including now and history.
  const Json& valid = member(v, "validAt");
  if (!valid.is_null()) {
    auto ms = value::time_from_json(valid);
    if (!ms) return from_arg(ms.error());
    view.time.valid_at = *ms;
  }
  return view;
}

// There are three outcomes: an error, none for a term the view has never interned, or its id. A
// missing or null member is refused as required.
ApiResult<std::optional<ObjectId>> required_id(const View& view, const Json& args, std::string_view name) {
  const Json& m = member(args, name);
  if (m.is_null()) return arg_error(required_member(name));
  auto v = value::value_from_json(m);
  // The member name is attached to the conversion error so its message says which argument failed.
  if (!v) return from_arg(v.error().at(name));
  auto id = view.encode(*v);
  if (!id) return core_error(std::move(id).error());
  return *id;
}

ApiResult<OptId> opt_id(const View& view, const Json& args, std::string_view name) {
  // Null is tested first so an absent member becomes `Absent` instead of the required-member error
  // of `required_id`.
  if (member(args, name).is_null()) return OptId{Absent{}};
  auto id = required_id(view, args, name);
  if (!id) return std::unexpected(std::move(id).error());
  if (!*id) return OptId{Unknown{}};
  return OptId{**id};
}

ApiResult<std::string> str_arg(const Json& args, std::string_view name) {
  const Json& m = member(args, name);
  // A missing member is refused with the same message as a non-string one.
  if (!m.is_string()) return arg_error(member_fault(args, name, "a string"));
  return m.get<std::string>();
}

ApiResult<std::string> run_text(const View& view, std::string_view op, const Json& args, bool query) {
  // Member names are checked before any operation runs, so a misspelled member fails without
  // touching the store.
  auto checked = check_members(op, args, query);
  if (!checked) return std::unexpected(std::move(checked).error());
  // The query languages pick their own transactions (a SPARQL update writes), so they run
  // outside the one read transaction of the other reads.
  if (op == "sparql") {
    auto answer = run_sparql(view, args, query);
    if (!answer) return std::unexpected(std::move(answer).error());
    return write_json(*answer);
  }
  if (op == "cypher") {
    auto text = str_arg(args, "text");
    if (!text) return std::unexpected(std::move(text).error());
    auto params = value::params_from_json(member(args, "params"));
    if (!params) return from_arg(params.error());
    auto result = view.cypher(*text, *params);
    if (!result) return core_error(read_only_hint(std::move(result).error(), query));
    return write_json(result->to_json());
  }
  // The outer result carries a failure of the read transaction itself; the inner `ApiResult`
  // carries the operation's own error and passes through unchanged.
  auto out = view.one_read<ApiResult<std::string>>(
      [&](const View& v) -> qn_core::Result<ApiResult<std::string>> { return run_one(v, op, args); });
  if (!out) return core_error(std::move(out).error());
  return std::move(*out);
}

ApiResult<Json> run(const View& view, std::string_view op, const Json& args, bool query) {
  // The hand-written text is parsed back into a value. A text that does not parse is reported as
  // Unsupported rather than as an argument error.
  auto text = run_text(view, op, args, query);
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = parse_json(*text);
  if (!parsed) return core_error(qn_core::error::Unsupported{"unreadable answer: " + parsed.error()});
  return std::move(*parsed);
}

// Keeps a reference, so the view must outlive the decoder.
Decoder::Decoder(const View& view) : view_(view) {}

ApiResult<void> Decoder::append(std::string& out, ObjectId id) {
  // Values are cached by the id's 64-bit form. A decoding failure caches nothing and leaves `out`
  // untouched.
  auto found = written_.find(id.as_i64());
  if (found == written_.end()) {
    auto v = view_.decode(id);
    if (!v) return core_error(std::move(v).error());
    std::string text;
    value::append_value(text, *v);
    found = written_.emplace(id.as_i64(), std::move(text)).first;
  }
  out += found->second;
  return {};
}

void event_json(std::string& out, const qn_core::Event& e) {
  // Members are written in the order eid, kind, op, t, which is their byte order. kind is null
  // when the event has none.
  out += "{\"eid\":";
  append_uint(out, e.eid.number());
  out += ",\"kind\":";
  append_kind(out, e.kind);
  out += e.op == qn_core::event::EventOp::Retract ? ",\"op\":\"retract\",\"t\":" : ",\"op\":\"assert\",\"t\":";
  append_uint(out, e.t);
  out += '}';
}

Json report_json(const qn_core::report::TxReport& r) {
  std::string text;
  append_report(text, r, {});
  auto parsed = parse_json(text);
  // A text that fails to parse yields a default-constructed `Json`.
  return parsed ? std::move(*parsed) : Json();
}

void append_report(std::string& out, const qn_core::report::TxReport& r,
                   std::span<const std::pair<std::string_view, std::string_view>> added) {
  // Each Eid list is written as a JSON array of bare numbers.
  auto eids = [&](const std::vector<qn_core::Eid>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      append_uint(out, list[i].number());
    }
    out += ']';
  };
  // Each retraction becomes an object with the statement's eid and its kind.
  auto retracted = [&](const std::vector<std::pair<qn_core::Eid, qn_core::RetractKind>>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += i > 0 ? ",{\"eid\":" : "{\"eid\":";
      append_uint(out, list[i].first.number());
      out += ",\"kind\":";
      append_kind(out, list[i].second);
      out += '}';
    }
    out += ']';
  };
  using Writer = std::function<void()>;
  // This table must stay in ascending byte order of names because the merge below depends on it;
  // "memberships" sorts before "membershipsRetracted" as a prefix.
  const std::pair<std::string_view, Writer> members[] = {
      {"asserted", [&] { eids(r.asserted); }},
      {"existing", [&] { eids(r.existing); }},
      {"instant", [&] { append_int(out, r.instant); }},
      {"memberships", [&] { eids(r.memberships); }},
      {"membershipsRetracted", [&] { retracted(r.memberships_retracted); }},
      {"retracted", [&] { retracted(r.retracted); }},
      {"superseded",
       [&] {
         out += '[';
         for (std::size_t i = 0; i < r.superseded.size(); ++i) {
           // Each pair holds the old eid first and the new second; new is written first because
           // "new" sorts before "old".
           out += i > 0 ? ",{\"new\":" : "{\"new\":";
           append_uint(out, r.superseded[i].second.number());
           out += ",\"old\":";
           append_uint(out, r.superseded[i].first.number());
           out += '}';
         }
         out += ']';
       }},
      {"t", [&] { append_int(out, r.t); }},
  };
  out += '{';
  bool first = true;
  auto name = [&](std::string_view n) {
    if (!first) out += ',';
    first = false;
    append_string(out, n);
    out += ':';
  };
  std::size_t next_added = 0;
  for (const auto& [member, write] : members) {
    // Every added name that sorts before the current member is written first. For example, an
    // added "graph" falls between "existing" and "instant".
    for (; next_added < added.size() && added[next_added].first < member; ++next_added) {
      name(added[next_added].first);
      out += added[next_added].second;
    }
    name(member);
    write();
  }
  // Added names that sort after "t", such as "tx", are written here at the end.
  for (; next_added < added.size(); ++next_added) {
    name(added[next_added].first);
    out += added[next_added].second;
  }
  out += '}';
}

// Members in ascending byte order of their names, as the tree writer orders them; the terms
// are decoded s, p, o first, so the first failing one is the one reported.
ApiResult<void> triple_json(std::string& out, Decoder& dec, const qn_core::report::Triple& t) {
  // All three terms are decoded into separate strings before anything is written, so a decoding
  // failure leaves `out` exactly as it was.
  std::string terms[3];
  const ObjectId ids[] = {t.s, t.p, t.o};
  for (int i = 0; i < 3; ++i) {
    auto ok = dec.append(terms[i], ids[i]);
    if (!ok) return ok;
  }
  out += "{\"eid\":";
  append_uint(out, t.eid.number());
  // "tAdd" precedes "tRet" because 'A' sorts before 'R', and "validFrom" precedes "validTo"
  // because 'F' sorts before 'T'.
  out += ",\"o\":";
  out += terms[2];
  out += ",\"p\":";
  out += terms[1];
  out += ",\"retKind\":";
  append_kind(out, t.ret_kind);
  out += ",\"s\":";
  out += terms[0];
  out += ",\"tAdd\":";
  append_uint(out, t.t_add);
  out += ",\"tRet\":";
  append_opt(out, t.t_ret);
  out += ",\"validFrom\":";
  append_opt(out, t.v_from);
  out += ",\"validTo\":";
  append_opt(out, t.v_to);
  out += '}';
  return {};
}

// Decoded in the order path nodes, then per hop its statement and predicate, then start and
// end; written with members in ascending byte order of their names.
ApiResult<void> path_row_json(std::string& out, Decoder& dec, const qn_exec::path::row::PathRow& row) {
  using qn_exec::path::row::HopKind;
  // A row without a path writes "path":null.
  std::string path = "null";
  if (row.path) {
    path = "{\"hops\":";
    std::string nodes;
    // Nodes are decoded before the hops but written after them, because "hops" sorts before
    // "nodes".
    auto ok = append_decoded_list(nodes, dec, row.path->nodes);
    if (!ok) return ok;
    ok = append_array(path, row.path->edges, [&](const qn_exec::path::row::Hop& hop) -> ApiResult<void> {
      std::string eid;
      // The statement is decoded before anything of the hop is written, so a failure is reported
      // for the statement before its predicate.
      auto decoded = dec.append(eid, hop.eid);
      if (!decoded) return decoded;
      path += "{\"dir\":";
      path += hop.dir == qn_exec::path::automaton::Dir::Forward ? "\"out\"" : "\"in\"";
      path += ",\"eid\":";
      path += eid;
      // Indexed by the value of `HopKind`, so the order of this table must match the enum's order.
      static constexpr const char* kKinds[] = {"stored", "subject", "object", "predicate"};
      path += ",\"kind\":\"";
      path += kKinds[static_cast<int>(hop.kind)];
      path += "\",\"predicate\":";
      // A hop to a statement's part carries a marker, not a term: its predicate is the
      // virtual predicate's IRI.
      if (auto iri = qn_exec::path::row::virtual_pred_iri(hop.p)) {
        path += "{\"iri\":";
        append_string(path, *iri);
        path += '}';
      } else {
        decoded = dec.append(path, ObjectId::from_i64(hop.p));
        if (!decoded) return decoded;
      }
      path += '}';
      return {};
    });
    if (!ok) return ok;
    path += ",\"nodes\":";
    path += nodes;
    path += '}';
  }
  std::string start, end;
  // start and end are decoded after the path, which fixes which failure is reported, and are then
  // written in the order end, hops, path, start.
  auto ok = dec.append(start, row.start);
  if (!ok) return ok;
  ok = dec.append(end, row.end);
  if (!ok) return ok;
  out += "{\"end\":";
  out += end;
  out += ",\"hops\":";
  append_uint(out, row.hops);
  out += ",\"path\":";
  out += path;
  out += ",\"start\":";
  out += start;
  out += '}';
  return {};
}

Json sparql_json(const quarnel::sparql::SparqlResult& result) {
  namespace qs = quarnel::sparql;
  if (const auto* select = std::get_if<qs::Select>(&result)) return select_json(select->solutions);
  if (const auto* ask = std::get_if<qs::Ask>(&result)) return Json{{"kind", "ask"}, {"value", ask->value}};
  if (const auto* graph = std::get_if<qs::Graph>(&result)) {
    Json triples = Json::array();
    for (const auto& t : graph->triples) triples.push_back(rdf_triple_json(t));
    return Json{{"kind", "graph"}, {"triples", std::move(triples)}};
  }
  // Update is the only alternative left; `std::get` would throw if the variant held any other.
  return Json{{"kind", "update"}, {"report", report_json(std::get<qs::Update>(result).report)}};
}

Json rdf_term_json(const qn_sparql::results::term::RdfTerm& term) {
  namespace rt = qn_sparql::results::term;
  if (const auto* iri = std::get_if<rt::Iri>(&term)) return Json{{"iri", iri->iri}};
  if (const auto* b = std::get_if<rt::BlankNode>(&term)) return Json{{"bnodeLabel", b->label}};
  if (const auto* lit = std::get_if<rt::Literal>(&term)) {
    // A literal with a language tag is written with lang and not its datatype. A literal with
    // neither becomes a bare JSON string.
    if (lit->language) return Json{{"lex", lit->lex}, {"lang", *lit->language}};
    if (lit->datatype) return Json{{"lex", lit->lex}, {"datatype", *lit->datatype}};
    return Json(lit->lex);
  }
  return Json{{"triple", rdf_triple_json(*std::get<rt::TripleTerm>(term).triple)}};
}

Json rdf_triple_json(const qn_sparql::results::term::RdfTriple& triple) {
  return Json{{"s", rdf_term_json(triple.s)}, {"p", rdf_term_json(triple.p)}, {"o", rdf_term_json(triple.o)}};
}

}  // namespace quarnel_json::read
