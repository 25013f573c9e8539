/*
 * Opens a database and runs each JSON operation on it by name. `Database::open` checks the path
 * and options before opening the store. `call` sends each name to info, optimize, the reads, the
 * transaction operations or backup. `call_text` parses the argument text, reading transact through
 * an outline, and answers reads as text directly. Every other operation goes through `call` and
 * `write_json`. Errors become error-object text, and `explained` names their stored identifiers
 * through a committed view of now; `Named` instead names them while a transaction is still open.
 */
#include "bindings/json/lib.h"

#include "bindings/json/backup.h"
#include "bindings/json/read.h"
#include "bindings/json/tx.h"
#include "bindings/json/value.h"
#include "qn-core/free_detached.h"
#include "qn-core/interrupt.h"

namespace quarnel_json {
namespace {

// These names take a "view" member and go to read::run or read::run_text; an operation added to
// the read module must be listed here, or it falls through to "unknown operation".
bool is_read(std::string_view op) {
  return op == "path" || op == "sparql" || op == "cypher" || op == "events" || op == "graphs" || op == "values" ||
         op == "triples" || op == "graphMembers";
}

}  // namespace

qn_core::Error::Namer json_names(std::function<qn_core::Result<qn_core::Value>(qn_core::ObjectId)> decode) {
  // `decode` is moved into the namer; a failed decode answers none, and a decoded value is shown
  // through shown_json, so long texts and written integers are cut short in messages.
  return [decode = std::move(decode)](qn_core::ObjectId id) -> std::optional<std::string> {
    auto v = decode(id);
    if (!v) return std::nullopt;
    return shown_json(value::value_to_json(*v));
  };
}

void Named::note(qn_core::engine::Tx& tx, const qn_core::Error& e, std::optional<std::size_t> at) {
  // Both texts are taken now, while `tx` is open; each later note replaces the earlier one, and
  // `op_` is replaced too, even by none.
  message_.emplace(e.message(), e.message(json_names([&tx](qn_core::ObjectId id) { return tx.decode(id); })));
  op_ = at;
}

std::unexpected<BindError> Named::bind(qn_core::Error e) const {
  BindError out = BindError::from_core(e);
  // The named text applies only to the error whose engine message matches the one noted; any other
  // error, such as one raised after rollback, keeps its plain text and gets no operation place.
  if (!message_ || e.message() != message_->first) return std::unexpected(std::move(out));
  // An InvalidArgument, or an error given its own hint by from_core, keeps that message; only the
  // bare engine text is swapped. Either way op 3 gives "ops[3]: ..." as the message.
  std::string text = out.core() != nullptr && !out.has_own_message() ? message_->second : out.message();
  if (op_) text = "ops[" + std::to_string(*op_) + "]: " + text;
  out.set_message(std::move(text));
  return std::unexpected(std::move(out));
}

BindError Database::explained(BindError e) const {
  const qn_core::Error* core = e.core();
  // An error with no engine part, or with its own message, is left unchanged.
  if (core == nullptr || e.has_own_message()) return e;
  // A committed view as of now: the identifiers are decoded against what is stored after the call,
  // not inside any transaction.
  quarnel::view::View view{qn_core::view::TimeView::now(), quarnel::view::Committed{db_}};
  e.set_message(core->message(json_names([&view](qn_core::ObjectId id) { return view.decode(id); })));
  return e;
}

ApiResult<Database> Database::open(std::string path, const Json& options) {
  // The empty path is SQLite's private temporary database.
  if (!path.empty()) {
    if (auto why = backup::name_problem(path))
      return std::unexpected(BindError::invalid_argument("database path " + quote_text(path) + " " + *why));
  }
  auto o = open_options(options);
  if (!o) return std::unexpected(std::move(o).error());
  auto db = quarnel::db::Db::open(std::move(path), std::move(*o));
  if (!db) return std::unexpected(BindError::from_core(std::move(db).error()));
  return Database(std::move(*db));
}

ApiResult<Json> Database::call(std::string_view op, const Json& args) const {
  // "info" and "optimize" ignore `args` entirely.
  if (op == "info")
    return Json{{"path", db_->path()}, {"pathMaxHops", db_->path_max_hops()}, {"readers", db_->reader_count()}};
  if (op == "optimize") {
    auto ok = db_->optimize();
    if (!ok) return std::unexpected(BindError::from_core(std::move(ok).error()));
    return Json(nullptr);
  }
  if (is_read(op)) {
    auto v = read::view_from_json(db_, member(args, "view"));
    if (!v) return std::unexpected(std::move(v).error());
    return read::run(*v, op, args);
  }
  if (op == "transact") return tx::transact(db_, args);
  if (op == "with") return tx::with(db_, args);
  if (op == "cypherWrite") return tx::cypher_write(db_, args);
  if (op == "backup") return backup::run(db_, args);
  return std::unexpected(BindError::invalid_argument("unknown operation " + quote_text(op)));
}

CallText Database::call_text(std::string_view op, std::string_view args) const {
  auto not_json = [](const std::string& message) -> CallText {
    // A parse that fails while an interrupt is pending is reported as the interruption, not as bad
    // JSON.
    if (qn_core::interrupt::stopped())
      return {false, write_json(BindError::from_core(qn_core::interrupt::interrupted()).to_json())};
    return {false, write_json(BindError::invalid_argument("arguments are not JSON: " + message).to_json())};
  };
  // The operations of a transaction are read one at a time as they are applied: a large
  // call's tree would take many times its text.
  if (op == "transact") {
    Outline outline;  // an empty text stands for null
    if (!args.empty()) {
      auto parsed = parse_outline(args, "ops");
      if (!parsed) return not_json(parsed.error());
      outline = std::move(*parsed);
    }
    // The outline holds "ops" as an empty array; transact_text reads the elements from `args`
    // itself.
    auto text = tx::transact_text(db_, outline, args);
    if (!text) return {false, write_json(explained(std::move(text).error()).to_json())};
    return {true, std::move(*text)};
  }
  Json value;  // an empty text stands for null
  if (!args.empty()) {
    auto parsed = parse_json(args);
    if (!parsed) return not_json(parsed.error());
    value = std::move(*parsed);
  }
  // A read answers its text directly: no value tree is built for it.
  if (is_read(op)) {
    auto v = read::view_from_json(db_, member(value, "view"));
    // A view error is written as it is, without explained.
    if (!v) return {false, write_json(v.error().to_json())};
    auto text = read::run_text(*v, op, value);
    if (!text) return {false, write_json(explained(std::move(text).error()).to_json())};
    return {true, std::move(*text)};
  }
  auto result = call(op, value);
  // Once interrupted, the argument tree is handed to qn_core::free_detached instead of being
  // destroyed here.
  if (qn_core::interrupt::stopped()) qn_core::free_detached(std::move(value));
  if (!result) return {false, write_json(explained(std::move(result).error()).to_json())};
  return {true, write_json(*result)};
}

}  // namespace quarnel_json
