#include "bindings/json/read.h"

#include <limits>

#include "bindings/json/value.h"

namespace quarnel_json::read {
namespace {

using qn_core::ObjectId;
using quarnel::view::View;
namespace qv = qn_core::view;

constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

std::unexpected<BindError> arg_error(std::string message) {
  return std::unexpected(BindError::invalid_argument(std::move(message)));
}
std::unexpected<BindError> core_error(qn_core::Error e) { return std::unexpected(BindError::from_core(std::move(e))); }
std::unexpected<BindError> from_arg(const value::ArgError& e) { return arg_error(e.message()); }

// A request number above the largest signed value would turn negative in SQL: clamp it.
std::optional<std::int64_t> clamped_uint(const Json& j) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0)) return std::nullopt;
  auto n = j.get<std::uint64_t>();
  return n > std::uint64_t(kMaxSigned) ? kMaxSigned : std::int64_t(n);
}

std::string_view kind_text(qn_core::RetractKind k) {
  switch (k) {
    case qn_core::RetractKind::Explicit: return "explicit";
    case qn_core::RetractKind::Cascade: return "cascade";
    case qn_core::RetractKind::Supersede: return "supersede";
    case qn_core::RetractKind::Cardinality: return "cardinality";
  }
  return "explicit";
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json eid_list(const std::vector<qn_core::Eid>& eids) {
  Json out = Json::array();
  for (auto e : eids) out.push_back(e.number());
  return out;
}

Json retracted_list(const std::vector<std::pair<qn_core::Eid, qn_core::RetractKind>>& list) {
  Json out = Json::array();
  for (const auto& [e, k] : list) out.push_back(Json{{"eid", e.number()}, {"kind", kind_text(k)}});
  return out;
}

ApiResult<Json> decoded(const View& view, ObjectId id) {
  auto v = view.decode(id);
  if (!v) return core_error(std::move(v).error());
  return value::value_to_json(*v);
}

ApiResult<Json> decoded_list(const View& view, const std::vector<ObjectId>& ids) {
  Json out = Json::array();
  for (auto id : ids) {
    auto j = decoded(view, id);
    if (!j) return j;
    out.push_back(std::move(*j));
  }
  return out;
}

ApiResult<qn_ir::PathMode> path_mode(const Json& mode) {
  if (!mode.is_string()) return qn_ir::PathMode::Reach;
  const auto& m = mode.get_ref<const std::string&>();
  if (m == "reach") return qn_ir::PathMode::Reach;
  if (m == "trail") return qn_ir::PathMode::Trail;
  if (m == "anyShortest") return qn_ir::PathMode::AnyShortest;
  if (m == "allShortest") return qn_ir::PathMode::AllShortest;
  return arg_error("unknown path mode " + quote_text(m));
}

ApiResult<Json> run_path(const View& view, const Json& args) {
  auto start = required_id(view, args, "start");
  if (!start) return std::unexpected(std::move(start).error());
  if (!*start) return Json::array();
  auto mode = path_mode(member(args, "mode"));
  if (!mode) return std::unexpected(std::move(mode).error());
  std::uint32_t max_hops = std::numeric_limits<std::uint32_t>::max();
  const Json& hops = member(args, "maxHops");
  if (hops.is_number_unsigned() || (hops.is_number_integer() && hops.get<std::int64_t>() >= 0))
    max_hops = std::uint32_t(std::min<std::uint64_t>(hops.get<std::uint64_t>(), max_hops));
  auto text = str_arg(args, "path");
  if (!text) return std::unexpected(std::move(text).error());
  auto rows = view.path(**start, *text, *mode, max_hops);
  if (!rows) return core_error(std::move(rows).error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    auto j = path_row_json(view, row);
    if (!j) return j;
    out.push_back(std::move(*j));
  }
  return out;
}

ApiResult<Json> run_values(const View& view, const Json& args) {
  auto s = required_id(view, args, "s");
  if (!s) return std::unexpected(std::move(s).error());
  auto key = required_id(view, args, "key");
  if (!key) return std::unexpected(std::move(key).error());
  if (!*s || !*key) return Json::array();
  auto ids = view.values(**s, **key);
  if (!ids) return core_error(std::move(ids).error());
  return decoded_list(view, *ids);
}

ApiResult<Json> run_triples(const View& view, const Json& args) {
  std::optional<ObjectId> parts[3];
  bool unknown = false;
  const char* names[] = {"s", "p", "o"};
  for (int i = 0; i < 3; ++i) {
    auto id = opt_id(view, args, names[i]);
    if (!id) return std::unexpected(std::move(id).error());
    if (std::holds_alternative<Unknown>(*id)) unknown = true;
    if (const auto* oid = std::get_if<ObjectId>(&*id)) parts[i] = *oid;
  }
  if (unknown) return Json::array();
  auto rows = view.triples(parts[0], parts[1], parts[2]);
  if (!rows) return core_error(std::move(rows).error());
  Json out = Json::array();
  for (const auto& t : *rows) {
    auto j = triple_json(view, t);
    if (!j) return j;
    out.push_back(std::move(*j));
  }
  return out;
}

}  // namespace

ApiResult<View> view_from_json(const std::shared_ptr<quarnel::db::Db>& db, const Json& v) {
  View view{qv::TimeView::now(), quarnel::view::Committed{db}};
  if (!v.is_object()) return view;
  const Json& kind = member(v, "kind");
  std::string k = kind.is_string() ? kind.get<std::string>() : "now";
  if (k == "now") {
    view.time.kind = qv::Now{};
  } else if (k == "history") {
    view.time.kind = qv::History{};
  } else if (k == "asOf") {
    const Json& tx = member(v, "tx");
    const Json& instant = member(v, "instant");
    if (tx.is_null() == instant.is_null()) return arg_error("an asOf view needs exactly one of tx and instant");
    if (!tx.is_null()) {
      auto t = clamped_uint(tx);
      if (!t || !tx.is_number()) return arg_error("tx must be a non-negative integer");
      view.time.kind = qv::AsOfTx{*t};
    } else {
      auto ms = value::time_from_json(instant);
      if (!ms) return from_arg(ms.error());
      view.time.kind = qv::AsOfInstant{**ms};
    }
  } else {
    return arg_error("unknown view kind " + quote_text(k));
  }
  const Json& valid = member(v, "validAt");
  if (!valid.is_null()) {
    auto ms = value::time_from_json(valid);
    if (!ms) return from_arg(ms.error());
    view.time.valid_at = *ms;
  }
  return view;
}

ApiResult<std::optional<ObjectId>> required_id(const View& view, const Json& args, std::string_view name) {
  const Json& m = member(args, name);
  if (m.is_null()) return arg_error("`" + std::string(name) + "` is required");
  auto v = value::value_from_json(m);
  if (!v) return from_arg(v.error());
  auto id = view.encode(*v);
  if (!id) return core_error(std::move(id).error());
  return *id;
}

ApiResult<OptId> opt_id(const View& view, const Json& args, std::string_view name) {
  if (member(args, name).is_null()) return OptId{Absent{}};
  auto id = required_id(view, args, name);
  if (!id) return std::unexpected(std::move(id).error());
  if (!*id) return OptId{Unknown{}};
  return OptId{**id};
}

ApiResult<std::string> str_arg(const Json& args, std::string_view name) {
  const Json& m = member(args, name);
  if (!m.is_string()) return arg_error("`" + std::string(name) + "` must be a string");
  return m.get<std::string>();
}

ApiResult<Json> run(const View& view, std::string_view op, const Json& args) {
  if (op == "path") return run_path(view, args);
  if (op == "events") {
    std::int64_t since = clamped_uint(member(args, "since")).value_or(0);
    auto events = view.events_since(since);
    if (!events) return core_error(std::move(events).error());
    Json out = Json::array();
    for (const auto& e : *events) out.push_back(event_json(e));
    return out;
  }
  if (op == "graphs") {
    auto ids = view.graphs();
    if (!ids) return core_error(std::move(ids).error());
    return decoded_list(view, *ids);
  }
  if (op == "cypher") {
    auto text = str_arg(args, "text");
    if (!text) return std::unexpected(std::move(text).error());
    auto params = value::params_from_json(member(args, "params"));
    if (!params) return from_arg(params.error());
    auto result = view.cypher(*text, *params);
    if (!result) return core_error(std::move(result).error());
    return result->to_json();
  }
  if (op == "values") return run_values(view, args);
  if (op == "triples") return run_triples(view, args);
  if (op == "graphMembers") {
    auto graph = required_id(view, args, "graph");
    if (!graph) return std::unexpected(std::move(graph).error());
    if (!*graph) return Json::array();
    auto members = view.graph_members(**graph);
    if (!members) return core_error(std::move(members).error());
    return eid_list(*members);
  }
  return arg_error("unknown read operation " + quote_text(op));
}

Json event_json(const qn_core::Event& e) {
  return Json{{"t", e.t},
              {"eid", e.eid.number()},
              {"op", e.op == qn_core::event::EventOp::Retract ? "retract" : "assert"},
              {"kind", e.kind ? Json(kind_text(*e.kind)) : Json(nullptr)}};
}

Json report_json(const qn_core::report::TxReport& r) {
  Json superseded = Json::array();
  for (const auto& [old_eid, new_eid] : r.superseded)
    superseded.push_back(Json{{"old", old_eid.number()}, {"new", new_eid.number()}});
  return Json{{"t", r.t},
              {"instant", r.instant},
              {"asserted", eid_list(r.asserted)},
              {"existing", eid_list(r.existing)},
              {"retracted", retracted_list(r.retracted)},
              {"superseded", std::move(superseded)},
              {"memberships", eid_list(r.memberships)},
              {"membershipsRetracted", retracted_list(r.memberships_retracted)}};
}

ApiResult<Json> triple_json(const View& view, const qn_core::report::Triple& t) {
  Json out{{"eid", t.eid.number()},
           {"tAdd", t.t_add},
           {"tRet", opt_json(t.t_ret)},
           {"validFrom", opt_json(t.v_from)},
           {"validTo", opt_json(t.v_to)},
           {"retKind", t.ret_kind ? Json(kind_text(*t.ret_kind)) : Json(nullptr)}};
  const std::pair<const char*, ObjectId> parts[] = {{"s", t.s}, {"p", t.p}, {"o", t.o}};
  for (const auto& [name, id] : parts) {
    auto v = decoded(view, id);
    if (!v) return v;
    out[name] = std::move(*v);
  }
  return out;
}

ApiResult<Json> path_row_json(const View& view, const qn_exec::path::row::PathRow& row) {
  using qn_exec::path::row::HopKind;
  Json path = nullptr;
  if (row.path) {
    auto nodes = decoded_list(view, row.path->nodes);
    if (!nodes) return nodes;
    Json hops = Json::array();
    for (const auto& hop : row.path->edges) {
      auto eid = decoded(view, hop.eid);
      if (!eid) return eid;
      // A hop to a statement's part carries a marker, not a term: its predicate is the
      // virtual predicate's IRI.
      Json predicate;
      if (auto iri = qn_exec::path::row::virtual_pred_iri(hop.p)) {
        predicate = Json{{"iri", std::string(*iri)}};
      } else {
        auto p = decoded(view, ObjectId::from_i64(hop.p));
        if (!p) return p;
        predicate = std::move(*p);
      }
      static constexpr const char* kKinds[] = {"stored", "subject", "object", "predicate"};
      hops.push_back(Json{{"eid", std::move(*eid)},
                          {"predicate", std::move(predicate)},
                          {"dir", hop.dir == qn_exec::path::automaton::Dir::Forward ? "out" : "in"},
                          {"kind", kKinds[static_cast<int>(hop.kind)]}});
    }
    path = Json{{"nodes", std::move(*nodes)}, {"hops", std::move(hops)}};
  }
  auto start = decoded(view, row.start);
  if (!start) return start;
  auto end = decoded(view, row.end);
  if (!end) return end;
  return Json{{"start", std::move(*start)}, {"end", std::move(*end)}, {"hops", row.hops}, {"path", std::move(path)}};
}

}  // namespace quarnel_json::read
