#pragma once

// The JSON operation API: opens a database from a path and JSON options and runs every
// operation by name with JSON arguments, answering with a JSON value or an error object.

#include <cstdint>
#include <memory>
#include <optional>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bindings/json/json.h"
#include "qn-core/engine/tx.h"
#include "qn-core/error.h"
#include "qn-core/fn_ref.h"
#include "qn-core/value.h"
#include "quarnel/db.h"

namespace quarnel_json {

// The API's error: an engine error, or a request the API itself refuses.
class BindError {
 public:
  static BindError invalid_argument(std::string message) { return BindError(InvalidArgument{std::move(message)}); }
  // An argument error that crossed a store transaction inside Custom becomes InvalidArgument
  // again; every other engine error is kept.
  static BindError from_core(qn_core::Error e);

  // {"code": ..., "message": ...}
  Json to_json() const;
  std::string code() const;
  std::string message() const;
  // The engine error, or null for the API's own InvalidArgument.
  const qn_core::Error* core() const { return std::get_if<qn_core::Error>(&v_); }
  // Keeps the code and gives the error a message that says more than the engine's.
  void set_message(std::string message) { message_ = std::move(message); }
  bool has_own_message() const { return message_.has_value(); }

 private:
  struct InvalidArgument {
    std::string message;
  };
  explicit BindError(std::variant<qn_core::Error, InvalidArgument> v) : v_(std::move(v)) {}
  std::variant<qn_core::Error, InvalidArgument> v_;
  std::optional<std::string> message_;
};

template <class T>
using ApiResult = std::expected<T, BindError>;

struct TxOptions {
  std::uint64_t max_cascade = 10000;
  bool dry_run = false;
};

// The answer of `call_text`: the result JSON, or the error object's JSON.
struct CallText {
  bool ok = false;
  std::string text;
};

// One open database; shared by every thread that calls it, with no lock of its own.
class Database {
 public:
  static ApiResult<Database> open(std::string path, const Json& options);

  ApiResult<Json> call(std::string_view op, const Json& args) const;
  // Never fails otherwise: every error becomes the error object's text.
  CallText call_text(std::string_view op, std::string_view args) const;

 private:
  explicit Database(std::shared_ptr<quarnel::db::Db> db) : db_(std::move(db)) {}
  // An error whose engine message names stored identifiers names their terms instead.
  BindError explained(BindError e) const;
  std::shared_ptr<quarnel::db::Db> db_;
};

// Names stored identifiers in an engine message by their JSON form, decoded with `decode`; an
// identifier that does not decode keeps its text form.
qn_core::Error::Namer json_names(std::function<qn_core::Result<qn_core::Value>(qn_core::ObjectId)> decode);

// An error names the terms it mentions while its transaction is open: the terms the
// transaction wrote are gone once it rolls back, and their numbers may by then name other
// terms. An operation's error also names the operation's place in `ops`.
class Named {
 public:
  // Keeps the named text of `e`, read inside its open transaction `tx`.
  void note(qn_core::engine::Tx& tx, const qn_core::Error& e, std::optional<std::size_t> at = std::nullopt);
  std::unexpected<qn_core::Error> fail(qn_core::engine::Tx& tx, qn_core::Error e,
                                       std::optional<std::size_t> at = std::nullopt) {
    note(tx, e, at);
    return std::unexpected(std::move(e));
  }
  // The transaction's error, with the named text when it is the error noted.
  std::unexpected<BindError> bind(qn_core::Error e) const;

 private:
  std::optional<std::pair<std::string, std::string>> message_;  // the engine's text, the named text
  std::optional<std::size_t> op_;
};

// The open options from their JSON value (null: all defaults).
ApiResult<quarnel::db::OpenOptions> open_options(const Json& options);
// The transaction options from the member "options" (null: all defaults).
ApiResult<TxOptions> tx_options(const Json& options);
// Refuses arguments of `op` that are neither null nor an object, or that hold a member not
// among `members`.
ApiResult<void> check_args(const Json& args, std::span<const std::string_view> members, std::string_view op);

}  // namespace quarnel_json
