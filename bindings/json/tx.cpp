/*
 * Turns JSON transaction requests into store calls. A request's "ops" list is fed, element by
 * element, to an Applier running inside one store transaction. Each operation is checked against
 * its member list and its terms are resolved, a {"ref": name} through names set by earlier
 * operations' "as". One Tx method then runs, and its result is appended as JSON text. After the
 * last operation, the answer (the transaction report plus "refs" and "results") is written as text
 * before the commit; transact parses that text back, cypher_write runs one Cypher statement, and
 * with applies operations and then runs read queries on the same open transaction.
 */
#include "bindings/json/tx.h"

#include <optional>
#include <string>
#include <variant>

#include "bindings/json/read.h"
#include "qn-core/interrupt.h"
#include "quarnel/cypher.h"
#include "quarnel/view.h"

namespace quarnel_json::tx {
namespace {

using qn_core::Eid;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::engine::Tx;
using value::ArgError;

// Argument errors are raised inside a store transaction, which carries only qn_core::Error, so
// they are made into core errors that still hold the ArgError.
std::unexpected<qn_core::Error> arg_fail(std::string message) {
  return std::unexpected(ArgError(std::move(message)).into_core());
}
std::unexpected<qn_core::Error> arg_fail(const ArgError& e) { return std::unexpected(e.into_core()); }

// A term given as `m`, the member `name` of an operation or a patch, as a value:
// {"ref": name} stands for that statement.
Result<qn_core::Value> term_of(const Json& m, std::string_view name, const value::References& refs) {
  // term_form tells which form the object holds, and its error is placed at `name`. A ref is
  // resolved only against names already set, so it can point back only to an earlier operation.
  // Its error comes back as eid_from_json worded it.
  auto form = value::term_form(m);
  if (!form) return arg_fail(form.error().at(name));
  if (*form == "ref") {
    auto eid = value::eid_from_json(m, refs);
    if (!eid) return arg_fail(eid.error());
    return qn_core::Value(qn_core::value::Stmt{*eid});
  }
  auto v = value::value_from_json(m);
  if (!v) return arg_fail(v.error().at(name));
  return std::move(*v);
}

// A term member of an operation, as a value.
Result<qn_core::Value> term_value(const Json& op, std::string_view name, const value::References& refs) {
  // A missing member gets the required-member error here. A member written as null goes on and is
  // refused by the term readers.
  if (op.find(name) == op.end()) return arg_fail(required_member(name));
  return term_of(member(op, name), name, refs);
}

Result<ObjectId> term(Tx& tx, const Json& op, std::string_view name, const value::References& refs) {
  auto v = term_value(op, name, refs);
  if (!v) return std::unexpected(std::move(v).error());
  // The value becomes the store's object id through IntoObject within this transaction.
  return qn_core::engine::IntoObject(*v).into_object(tx);
}

// A match for one place of retractMatching. Any is used when the member is null. NoMatch is used
// when the term has no id in the store, so no statement can hold it. Otherwise the pattern is the
// term's id.
struct Any {};
struct NoMatch {};
using Pattern = std::variant<Any, NoMatch, ObjectId>;

Result<Pattern> pattern(Tx& tx, const Json& op, std::string_view name, const value::References& refs) {
  if (member(op, name).is_null()) return Pattern{Any{}};
  auto v = term_value(op, name, refs);
  if (!v) return std::unexpected(std::move(v).error());
  // lookup answers with an empty optional for a term the store holds no id for, and that becomes
  // NoMatch.
  auto id = tx.lookup(*v);
  if (!id) return std::unexpected(std::move(id).error());
  if (!*id) return Pattern{NoMatch{}};
  return Pattern{**id};
}

// The statement named by "eid": a number, {"stmt": n} or {"ref": name}. Its errors are placed at
// "eid".
Result<Eid> statement(const Json& op, const value::References& refs) {
  if (op.find("eid") == op.end()) return arg_fail(required_member("eid"));
  auto eid = value::eid_from_json(op["eid"], refs);
  if (!eid) return arg_fail(eid.error().at("eid"));
  return *eid;
}

// Both bounds are read by time_from_json, as a number of milliseconds, a date or a date-time; a
// null bound stays empty.
Result<qn_core::engine::ValidTime> valid(const Json& op) {
  const Json& from_json = member(op, "validFrom");
  const Json& to_json = member(op, "validTo");
  auto from = value::time_from_json(from_json);
  if (!from) return arg_fail(from.error());
  auto to = value::time_from_json(to_json);
  if (!to) return arg_fail(to.error());
  qn_core::engine::ValidTime out{*from, *to};
  // The store refuses the interval too, but knows its bounds only as instants: a date or a
  // datetime is named here as the request wrote it.
  auto written = [](const Json& j) { return j.is_string() ? j.get_ref<const std::string&>() : std::string(); };
  QN_TRY(qn_core::engine::check_valid_time(out, written(from_json), written(to_json)));
  return out;
}

// onExisting may be null, "return" or "confirm", and null leaves confirm false, as "return" does.
// Any other string or kind is refused. The flag and the valid interval go together into
// AssertOpts.
Result<qn_core::engine::AssertOpts> assert_opts(const Json& op) {
  bool confirm = false;
  const Json& on_existing = member(op, "onExisting");
  if (!on_existing.is_null() && !on_existing.is_string()) return arg_fail(member_fault(op, "onExisting", "a string"));
  if (on_existing.is_string()) {
    const auto& text = on_existing.get_ref<const std::string&>();
    if (text == "confirm") confirm = true;
    else if (text != "return") return arg_fail("unknown onExisting " + quote_text(text));
  }
  auto v = valid(op);
  if (!v) return std::unexpected(std::move(v).error());
  return qn_core::engine::AssertOpts{*v, confirm};
}

// Statement ids written as plain numbers, in the order given.
Json eid_array(const std::vector<Eid>& eids) {
  Json out = Json::array();
  for (auto e : eids) out.push_back(e.number());
  return out;
}

Result<qn_core::report::Patch> patch_of(const Json& op, const value::References& refs) {
  auto it = op.find("patch");
  if (it == op.end()) return arg_fail(required_member("patch"));
  if (!it->is_object()) return arg_fail(member_fault(op, "patch", "an object"));
  std::vector<std::pair<std::string, qn_core::report::PatchField>> fields;
  for (const auto& [key, val] : it->items()) {
    // Both spellings of each bound map to the store's field name. With v_from 1 and validFrom 2,
    // fields gets v_from twice, 1 then 2.
    if (key == "validFrom" || key == "v_from" || key == "validTo" || key == "v_to") {
      auto t = value::time_from_json(val);
      if (!t) return arg_fail(t.error());
      bool from = key == "validFrom" || key == "v_from";
      fields.emplace_back(from ? "v_from" : "v_to", qn_core::report::PatchField::time(*t));
    } else {
      // Any other key is a term, so a patch may name an earlier statement by ref.
      auto v = term_of(val, key, refs);
      if (!v) return std::unexpected(std::move(v).error());
      fields.emplace_back(key, qn_core::report::PatchField::value(std::move(*v)));
    }
  }
  // Members come in ascending byte order, so "validFrom" follows "v_from" and wins over it.
  return qn_core::report::Patch::from_fields(fields);
}

// One operation; returns its result's JSON text and, for assert, create and supersede, the
// statement to name with "as".
struct Outcome {
  // A tree result is written to text at once, so every outcome carries only text from here on.
  Outcome(const Json& result, std::optional<Eid> named) : text(write_json(result)), named(named) {}
  Outcome(std::string text, std::optional<Eid> named) : text(std::move(text)), named(named) {}
  std::string text;
  std::optional<Eid> named;
};

// {"eid": n, "new": fresh}, as the JSON writer writes it.
std::string written_json(Eid eid, bool fresh) {
  // The text is built in the writer's member order, eid before new, so no tree is made for each
  // assert, create or addToGraph result.
  std::string out = "{\"eid\":";
  append_uint(out, eid.number());
  out += fresh ? ",\"new\":true}" : ",\"new\":false}";
  return out;
}

// The members each transaction operation takes; empty for an unknown name.
std::span<const std::string_view> members_of(std::string_view name) {
  using M = std::string_view;
  // Each list is in ascending byte order and holds "op" and "as". The empty span returned for an
  // unknown name makes apply_one refuse the operation before reading any member.
  static constexpr M kMeta[] = {"as", "o", "op", "p"};
  static constexpr M kAssert[] = {"as", "o", "onExisting", "op", "p", "s", "validFrom", "validTo"};
  static constexpr M kCreate[] = {"as", "o", "op", "p", "s", "validFrom", "validTo"};
  static constexpr M kCypher[] = {"as", "op", "params", "text"};
  static constexpr M kStatement[] = {"as", "eid", "op"};
  static constexpr M kNewNode[] = {"as", "op"};
  static constexpr M kSupersede[] = {"as", "eid", "op", "patch"};
  static constexpr M kAddToGraph[] = {"as", "eid", "graph", "onExisting", "op", "validFrom", "validTo"};
  static constexpr M kRemoveFromGraph[] = {"as", "eid", "graph", "op"};
  static constexpr M kGraph[] = {"as", "graph", "op"};
  static constexpr M kMatching[] = {"as", "o", "op", "p", "s"};
  if (name == "meta" || name == "upsert") return kMeta;
  if (name == "assert") return kAssert;
  if (name == "create") return kCreate;
  if (name == "cypher") return kCypher;
  if (name == "retract" || name == "confirm") return kStatement;
  if (name == "newNode") return kNewNode;
  if (name == "supersede") return kSupersede;
  if (name == "addToGraph") return kAddToGraph;
  if (name == "removeFromGraph") return kRemoveFromGraph;
  if (name == "dropGraph" || name == "clearGraph" || name == "createGraph") return kGraph;
  if (name == "retractMatching") return kMatching;
  return {};
}

// The members are checked before the store is touched, so a misspelt member or a non-string "as"
// fails before anything is written. Each branch reads its terms in order, calls one Tx method and
// returns its JSON. Assert, create and supersede also return the statement that "as" names.
Result<Outcome> apply_one(Tx& tx, const std::string& name, const Json& op, const value::References& refs) {
  auto members = members_of(name);
  if (members.empty()) return arg_fail("unknown transaction operation " + quote_text(name));
  if (auto unknown = unknown_member(op, members, name)) return arg_fail(*unknown);
  if (const Json& as = member(op, "as"); !as.is_null() && !as.is_string()) return arg_fail(member_fault(op, "as", "a string"));
  auto stmt_json = [](Eid e) { return Json{{"eid", e.number()}}; };
  if (name == "meta") {
    auto p = term(tx, op, "p", refs);
    if (!p) return std::unexpected(std::move(p).error());
    auto o = term(tx, op, "o", refs);
    if (!o) return std::unexpected(std::move(o).error());
    // meta asserts about the transaction itself: the subject is the object tagged TX with this
    // transaction's number.
    auto w = tx.assert_with(ObjectId::make(qn_core::Tag::TX, std::uint64_t(tx.t())), *p, *o);
    if (!w) return std::unexpected(std::move(w).error());
    return Outcome{stmt_json(w->eid), std::nullopt};
  }
  if (name == "assert" || name == "create") {
    auto s = term(tx, op, "s", refs);
    if (!s) return std::unexpected(std::move(s).error());
    auto p = term(tx, op, "p", refs);
    if (!p) return std::unexpected(std::move(p).error());
    auto o = term(tx, op, "o", refs);
    if (!o) return std::unexpected(std::move(o).error());
    // create makes a statement each time, so its result is written as new:true; it takes no
    // onExisting.
    if (name == "create") {
      auto v = valid(op);
      if (!v) return std::unexpected(std::move(v).error());
      auto eid = tx.create(*s, *p, *o, *v);
      if (!eid) return std::unexpected(std::move(eid).error());
      return Outcome{written_json(*eid, true), *eid};
    }
    auto opts = assert_opts(op);
    if (!opts) return std::unexpected(std::move(opts).error());
    auto w = tx.assert_with(*s, *p, *o, *opts);
    if (!w) return std::unexpected(std::move(w).error());
    // An assert of a statement that already stands is reused and written as new:false, and "as"
    // then names the existing statement.
    return Outcome{written_json(w->eid, !w->reused), w->eid};
  }
  if (name == "upsert") {
    auto p = term(tx, op, "p", refs);
    if (!p) return std::unexpected(std::move(p).error());
    auto o = term(tx, op, "o", refs);
    if (!o) return std::unexpected(std::move(o).error());
    auto subject = tx.upsert(*p, *o);
    if (!subject) return std::unexpected(std::move(subject).error());
    // upsert answers with the subject tx.upsert returns, decoded to a term.
    auto v = tx.decode(*subject);
    if (!v) return std::unexpected(std::move(v).error());
    return Outcome{value::value_to_json(*v), std::nullopt};
  }
  if (name == "cypher") {
    const Json& text = member(op, "text");
    if (!text.is_string()) return arg_fail(member_fault(op, "text", "a string"));
    auto params = value::params_from_json(member(op, "params"));
    if (!params) return arg_fail(params.error());
    // The statement runs on this same Tx, with parameters read by the same rules as cypherWrite.
    auto result = quarnel::cypher::tx_cypher(tx, text.get_ref<const std::string&>(), *params);
    if (!result) return std::unexpected(std::move(result).error());
    return Outcome{result->to_json(), std::nullopt};
  }
  if (name == "retract" || name == "confirm") {
    auto eid = statement(op, refs);
    if (!eid) return std::unexpected(std::move(eid).error());
    if (name == "retract") {
      // retract answers with the boolean the store returns, and confirm with the statement id it
      // returns.
      auto live = tx.retract(*eid);
      if (!live) return std::unexpected(std::move(live).error());
      return Outcome{Json(*live), std::nullopt};
    }
    auto c = tx.confirm(*eid);
    if (!c) return std::unexpected(std::move(c).error());
    return Outcome{stmt_json(*c), std::nullopt};
  }
  if (name == "newNode") {
    // The fresh node is decoded, so it is written in its term form.
    auto v = tx.decode(tx.new_node());
    if (!v) return std::unexpected(std::move(v).error());
    return Outcome{value::value_to_json(*v), std::nullopt};
  }
  if (name == "supersede") {
    auto eid = statement(op, refs);
    if (!eid) return std::unexpected(std::move(eid).error());
    auto patch = patch_of(op, refs);
    if (!patch) return std::unexpected(std::move(patch).error());
    // supersede returns the new statement, and "as" names it rather than the old one.
    auto fresh = tx.supersede(*eid, *patch);
    if (!fresh) return std::unexpected(std::move(fresh).error());
    return Outcome{stmt_json(*fresh), *fresh};
  }
  if (name == "addToGraph" || name == "removeFromGraph") {
    auto eid = statement(op, refs);
    if (!eid) return std::unexpected(std::move(eid).error());
    auto graph = term(tx, op, "graph", refs);
    if (!graph) return std::unexpected(std::move(graph).error());
    if (name == "removeFromGraph") {
      auto removed = tx.remove_from_graph(*eid, *graph);
      if (!removed) return std::unexpected(std::move(removed).error());
      return Outcome{Json(*removed), std::nullopt};
    }
    auto opts = assert_opts(op);
    if (!opts) return std::unexpected(std::move(opts).error());
    // added holds an id and whether it is new, written as an assert's result is.
    auto added = tx.add_to_graph(*eid, *graph, opts->valid);
    if (!added) return std::unexpected(std::move(added).error());
    return Outcome{written_json(added->first, added->second), std::nullopt};
  }
  if (name == "dropGraph" || name == "clearGraph" || name == "createGraph") {
    auto graph = term(tx, op, "graph", refs);
    if (!graph) return std::unexpected(std::move(graph).error());
    if (name == "createGraph") {
      auto w = tx.create_graph(*graph);
      if (!w) return std::unexpected(std::move(w).error());
      return Outcome{stmt_json(w->eid), std::nullopt};
    }
    // Both answer with the ids of the statements they retracted.
    auto retracted = name == "dropGraph" ? tx.drop_graph(*graph) : tx.clear_graph(*graph);
    if (!retracted) return std::unexpected(std::move(retracted).error());
    return Outcome{eid_array(*retracted), std::nullopt};
  }
  if (name == "retractMatching") {
    // All three places are looked up before deciding, so a malformed term is reported even when
    // another place already cannot match. An unset part is passed as nullopt to retract_matching.
    std::optional<ObjectId> parts[3];
    bool no_match = false;
    const char* names[] = {"s", "p", "o"};
    for (int i = 0; i < 3; ++i) {
      auto pat = pattern(tx, op, names[i], refs);
      if (!pat) return std::unexpected(std::move(pat).error());
      if (std::holds_alternative<NoMatch>(*pat)) no_match = true;
      if (const auto* id = std::get_if<ObjectId>(&*pat)) parts[i] = *id;
    }
    // A term that is nowhere in the store answers with an empty list, without calling
    // retract_matching.
    if (no_match) return Outcome{Json::array(), std::nullopt};
    auto retracted = tx.retract_matching(parts[0], parts[1], parts[2]);
    if (!retracted) return std::unexpected(std::move(retracted).error());
    return Outcome{eid_array(*retracted), std::nullopt};
  }
  // Each name members_of accepts has a branch above, so this return is reached only by a name
  // added there without one.
  return arg_fail("unknown transaction operation " + quote_text(name));
}

// Store errors become BindErrors at the API boundary.
std::unexpected<BindError> bind(qn_core::Error e) { return std::unexpected(BindError::from_core(std::move(e))); }

// refs grows as operations name statements, and results is built as text so the answer needs no
// tree.
struct Applied {
  std::string results;  // the JSON text of the array of the operations' results
  value::References refs;
};

// Applies operations to an open transaction one at a time, as they come. Runs inside a store
// transaction, so its argument errors travel as the shared error Custom holding an ArgError.
class Applier {
 public:
  // The results text is opened here and closed only by finish, which moves the state out. The
  // Applier is not to be used after finish.
  explicit Applier(Tx& tx) : tx_(tx) { out_.results = "["; }

  Result<void> step(const Json& op) {
    // An interrupt is checked before each operation and returns before the index advances, so it
    // leaves failed() unchanged. next_ counts the operations started, so a failing one's index is
    // its place in the list: the third operation fails as 2.
    if (qn_core::interrupt::poll()) return std::unexpected(qn_core::interrupt::interrupted());
    const std::size_t at = next_++;
    auto done = apply(op);
    if (!done) failed_ = at;
    return done;
  }

  // The place in `ops` of the operation whose error `step` returned last.
  std::optional<std::size_t> failed() const { return failed_; }

  Applied finish() && {
    out_.results += ']';
    return std::move(out_);
  }

 private:
  Result<void> apply(const Json& op) {
    if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) return arg_fail("an operation needs an `op`");
    const auto& name = op["op"].get_ref<const std::string&>();
    auto done = apply_one(tx_, name, op, out_.refs);
    if (!done) return std::unexpected(std::move(done).error());
    // A name is stored only after its operation succeeds, so a ref points back to an earlier
    // operation. Giving a name again replaces the statement it stands for.
    if (done->named) {
      const Json& as = member(op, "as");
      if (as.is_string()) out_.refs[as.get<std::string>()] = *done->named;
    }
    // A comma goes before every result but the first; until one is added, the text holds only "[".
    if (out_.results.size() > 1) out_.results += ',';
    out_.results += done->text;
    return {};
  }

  Tx& tx_;
  Applied out_;
  std::size_t next_ = 0;
  std::optional<std::size_t> failed_;
};

// `transact` with its operations handed to the Applier by `feed`, from a tree or a text.
ApiResult<std::string> run_transact(const std::shared_ptr<quarnel::db::Db>& db, const Json& args,
                                    qn_core::FnRef<Result<void>(Applier&)> feed) {
  // The arguments are checked before the store opens a transaction.
  static constexpr std::string_view kMembers[] = {"ops", "options"};
  if (auto checked = check_args(args, kMembers, "transact"); !checked) return std::unexpected(std::move(checked).error());
  if (!member(args, "ops").is_array()) return std::unexpected(BindError::invalid_argument(member_fault(args, "ops", "a list")));
  auto options = tx_options(member(args, "options"));
  if (!options) return std::unexpected(std::move(options).error());
  std::string out;
  Named named;
  auto body = [&](Tx& tx) -> Result<void> {
    Applier applier(tx);
    // A failed operation ends the transaction. Its error is handed to Named together with the
    // place of the failing operation.
    if (auto fed = feed(applier); !fed) return named.fail(tx, std::move(fed).error(), applier.failed());
    Applied applied = std::move(applier).finish();
    // The answer is written before the commit, from the report as it stands after the last
    // operation, which is the report the commit gives: a caller stopped once the work stands
    // would otherwise wait for it and hear of the stop instead. What it took is freed here too.
    std::string refs = "{";
    // refs is written as a JSON object mapping each name to its statement number, with the names
    // escaped by append_string.
    for (const auto& [name, eid] : applied.refs) {
      if (refs.size() > 1) refs += ',';
      append_string(refs, name);
      refs += ':';
      append_uint(refs, eid.number());
    }
    refs += '}';
    const std::pair<std::string_view, std::string_view> added[] = {{"refs", refs}, {"results", applied.results}};
    // append_report writes the report's members, with refs and results added, into `out`, which
    // outlives the transaction.
    read::append_report(out, tx.report(), added);
    return {};
  };
  auto report = db->transact(options->max_cascade, options->dry_run, body);
  // A failed transaction is answered through Named, which holds what fail recorded inside it.
  if (!report) return named.bind(std::move(report).error());
  return out;
}

}  // namespace

// The tree form runs the same text path and parses its answer, so both forms give one answer. A
// text that does not parse becomes an Unsupported error.
ApiResult<Json> transact(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  auto text = run_transact(db, args, [&](Applier& applier) -> Result<void> {
    for (const Json& op : member(args, "ops")) QN_TRY(applier.step(op));
    return {};
  });
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = parse_json(*text);
  if (!parsed) return bind(qn_core::error::Unsupported{"unreadable answer: " + parsed.error()});
  return std::move(*parsed);
}

// The operations are fed straight from the request text, parsing one element at a time, so the
// whole list is never held as a tree; args.value is the request read apart from its ops.
ApiResult<std::string> transact_text(const std::shared_ptr<quarnel::db::Db>& db, const Outline& args,
                                     std::string_view text) {
  return run_transact(db, args.value, [&](Applier& applier) -> Result<void> {
    std::optional<qn_core::Error> failed;
    auto read = each_element(text, "ops", args.lists - 1, [&](Json&& op) {
      auto done = applier.step(op);
      // Returning false stops the walk at the first failing operation, whose error is kept to be
      // returned in place of the walk's own state.
      if (!done) failed = std::move(done).error();
      return done.has_value();
    });
    // A step's error is returned first, then an interrupt of the walk, then any other incomplete
    // read. As the error text says, these operations were already read once before.
    if (failed) return std::unexpected(std::move(*failed));
    if (read == ElementsRead::Interrupted) return std::unexpected(qn_core::interrupt::interrupted());
    if (read != ElementsRead::Whole) return qn_core::fail(qn_core::error::Unsupported{"the operations could not be read again"});
    return {};
  });
}

// Runs one Cypher statement in a write transaction and answers with its result plus the
// transaction report. Each argument is checked before the transaction opens.
ApiResult<Json> cypher_write(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  static constexpr std::string_view kMembers[] = {"options", "params", "text", "view"};
  if (auto checked = check_args(args, kMembers, "cypherWrite"); !checked) return std::unexpected(std::move(checked).error());
  // A write reads and changes the current state only, as a SPARQL update does.
  if (const Json& v = member(args, "view"); !v.is_null()) {
    auto view = read::view_from_json(db, v);
    if (!view) return std::unexpected(std::move(view).error());
    // Only a Now time view with no valid_at passes; any other is refused as unsupported.
    if (!std::holds_alternative<qn_core::view::Now>(view->time.kind) || view->time.valid_at)
      return bind(qn_core::error::Unsupported{"update on a non-current view"});
  }
  const Json& text = member(args, "text");
  if (!text.is_string()) return std::unexpected(BindError::invalid_argument(member_fault(args, "text", "a string")));
  auto params = value::params_from_json(member(args, "params"));
  if (!params) return std::unexpected(BindError::invalid_argument(params.error().message()));
  auto options = tx_options(member(args, "options"));
  if (!options) return std::unexpected(std::move(options).error());
  // The statement runs as Db::cypher_write runs it, with its error named inside its transaction.
  std::optional<qn_cypher::value::CypherResult> kept;
  Named named;
  auto report = db->transact(options->max_cascade, options->dry_run, [&](Tx& tx) -> Result<void> {
    auto result = quarnel::cypher::tx_cypher(tx, text.get_ref<const std::string&>(), *params);
    if (!result) return named.fail(tx, std::move(result).error());
    // kept is set only when the statement succeeds, and a failure leaves the report empty and
    // returns above, so kept holds a value when it is read below.
    kept = std::move(*result);
    return {};
  });
  if (!report) return named.bind(std::move(report).error());
  Json out = kept->to_json();
  // The report goes under "report", beside the Cypher result's own members.
  out["report"] = read::report_json(*report);
  return out;
}

// Applies operations and then runs read queries on the same open transaction, answering
// {"results": [...]} with one answer for each query, in order.
ApiResult<Json> with(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  static constexpr std::string_view kMembers[] = {"ops", "queries"};
  if (auto checked = check_args(args, kMembers, "with"); !checked) return std::unexpected(std::move(checked).error());
  const Json& ops = member(args, "ops");
  if (!ops.is_array()) return std::unexpected(BindError::invalid_argument(member_fault(args, "ops", "a list")));
  const Json& queries = member(args, "queries");
  if (!queries.is_array()) return std::unexpected(BindError::invalid_argument(member_fault(args, "queries", "a list")));

  // A read error is an API error, but it must cross the store as a shared error: keep it
  // here and hand the store a marker.
  std::optional<BindError> read_error;
  Named named;
  auto results = db->with<Json>(
      [&](Tx& tx) -> Result<void> {
        Applier applier(tx);
        for (const Json& op : ops)
          if (auto r = applier.step(op); !r) return named.fail(tx, std::move(r).error(), applier.failed());
        return {};
      },
      [&](qn_core::Executor& exec) -> Result<Json> {
        auto access = std::make_shared<quarnel::view::TxAccess>(exec);
        // The view reads the present state through this transaction's executor, so the queries see
        // the operations applied above.
        quarnel::view::View view{qn_core::view::TimeView::now(), quarnel::view::OpenTx{access, db->engine()}};
        Json out = Json::array();
        for (const Json& q : queries) {
          if (!q.is_object() || !q.contains("op") || !q["op"].is_string()) {
            // The API error is kept aside, and the store gets a plain InvalidQuery marker in its
            // place.
            read_error = BindError::invalid_argument("a query needs an `op`");
            return qn_core::fail(qn_core::error::InvalidQuery{"query refused"});
          }
          auto answer = read::run(view, q["op"].get_ref<const std::string&>(), q, true);
          if (!answer) {
            read_error = std::move(answer).error();
            return qn_core::fail(qn_core::error::InvalidQuery{"query refused"});
          }
          out.push_back(std::move(*answer));
        }
        return out;
      });
  // A kept read error is returned before the store's result, so the caller sees the query's own
  // error and not the marker.
  if (read_error) return std::unexpected(std::move(*read_error));
  if (!results) return named.bind(std::move(results).error());
  return Json{{"results", std::move(*results)}};
}

}  // namespace quarnel_json::tx
