#pragma once

// The one error type of the system. Every fallible operation returns its result or an Error;
// nothing is thrown across component borders. The variant order is fixed: the JSON API lists
// its error codes in this order and each variant's name is its code.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/id.h"
#include "qn-core/result.h"

namespace qn_core::error {

enum class Language { Sparql, Cypher, Path };
enum class TermPosition { Subject, Predicate, Object, Key, Value };

std::string_view language_name(Language l);
std::string_view term_position_name(TermPosition p);

struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// An error raised above the store whose own type must survive a trip through it (the JSON
// API's argument error). Immutable once made, so sharing it between copies is safe.
class CustomError {
 public:
  virtual ~CustomError() = default;
  virtual std::string message() const = 0;
};

struct UniqueViolation { id::ObjectId predicate; id::ObjectId value; id::ObjectId subject; };
// `value`, when known, is the value refused; a message names it where it can be named.
struct ValueTypeMismatch {
  id::ObjectId predicate;
  id::ObjectId expected;
  id::Tag found;
  std::optional<id::ObjectId> value = std::nullopt;
};
struct CascadeLimitExceeded { id::Eid from; std::uint64_t limit; };
// `hops`: the limit is the hop bound (the option pathMaxHops), not the state budget.
struct PathLimitExceeded { std::uint64_t limit; bool hops = false; };
// `retracted_by`: the transaction that retracted the statement, none when no statement has
// the identifier; `retracted_at`: that transaction's time, none while it is the open one.
// `tx`: set when what does not exist is that transaction, not a statement. `node`: set (to
// the node's elementId) when what is not live is a node, which lives through the statements
// naming it: the times are then those of the last of them to be retracted.
struct NotLive {
  id::Eid eid;
  std::optional<std::int64_t> retracted_by = std::nullopt;
  std::optional<std::int64_t> retracted_at = std::nullopt;
  std::optional<std::int64_t> tx = std::nullopt;
  std::string node = {};

  static NotLive transaction(std::int64_t t) { return NotLive{id::Eid(), std::nullopt, std::nullopt, t}; }
};
struct InvalidPatch { std::string text; };
struct SelfReference { id::Eid eid; };
struct ReservedNamespace { std::string text; };
struct InvalidGraphName { std::string text; };
struct GraphNotFound { std::string text; };
struct GraphExists { std::string text; };
// `flag`: the flag being set as the user writes it (sys:unique), `predicate` the predicate it
// is set on; both are named in the message when given.
struct SchemaConflict {
  std::vector<id::Eid> eids;
  std::string flag = {};
  std::optional<id::ObjectId> predicate = std::nullopt;
};
struct FormatVersion { std::int64_t stored; std::int64_t supported; };
struct Parse { Language language; std::optional<Position> position; std::string text; };
struct Unsupported { std::string text; };
struct Eval { Language language; std::string text; };
// `element_id`: the node as Cypher shows it (its elementId), which the message names.
struct DeleteConnectedNode { id::ObjectId node; std::uint64_t relationships; std::string element_id = {}; };
struct InvalidQuery { std::string text; };
struct MissingCapability { std::string name; };
// `term`, when given, is named after the text, as every stored term in a message is.
struct InvalidTerm { TermPosition position; std::string text; std::optional<id::ObjectId> term = std::nullopt; };
// Bounds in milliseconds; `start_text` and `end_text`, when not empty, are the bounds as the
// caller wrote them (a date or a datetime), which the message shows instead.
struct InvalidInterval {
  std::int64_t start;
  std::int64_t end;
  std::string start_text = {};
  std::string end_text = {};
};
struct NotUniquePredicate { id::ObjectId predicate; };
struct Reentrant {};
struct ForeignFile { std::string path; };
struct Sqlite { std::string message; std::int32_t primary; std::int32_t extended; };
struct Custom { std::shared_ptr<const CustomError> error; };

// Index of each variant in Error::Variant, which is also its place in the API's code list.
enum class Code : std::uint8_t {
  UniqueViolation, ValueTypeMismatch, CascadeLimitExceeded, PathLimitExceeded, NotLive,
  InvalidPatch, SelfReference, ReservedNamespace, InvalidGraphName, GraphNotFound, GraphExists,
  SchemaConflict, FormatVersion, Parse, Unsupported, Eval, DeleteConnectedNode, InvalidQuery,
  MissingCapability, InvalidTerm, InvalidInterval, NotUniquePredicate, Reentrant, ForeignFile,
  Sqlite, Custom,
};

class Error {
 public:
  using Variant = std::variant<UniqueViolation, ValueTypeMismatch, CascadeLimitExceeded,
                               PathLimitExceeded, NotLive, InvalidPatch, SelfReference,
                               ReservedNamespace, InvalidGraphName, GraphNotFound, GraphExists,
                               SchemaConflict, FormatVersion, Parse, Unsupported, Eval,
                               DeleteConnectedNode, InvalidQuery, MissingCapability, InvalidTerm,
                               InvalidInterval, NotUniquePredicate, Reentrant, ForeignFile,
                               Sqlite, Custom>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Error(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit, so `return Unsupported{...}` reads well

  Code code() const { return static_cast<Code>(v_.index()); }
  // The variant's name: the code on the JSON API.
  std::string_view code_name() const;
  // The display text: the "message" member on the API. Stored identifiers print in their text
  // form (IRI:12) unless `name` gives them a name the user knows; it answers nullopt for an
  // identifier it cannot name.
  using Namer = std::function<std::optional<std::string>(id::ObjectId)>;
  std::string message() const { return message(Namer()); }
  std::string message(const Namer& name) const;

  const Variant& variant() const { return v_; }
  template <class V>
  const V* as() const { return std::get_if<V>(&v_); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v_); }

 private:
  Variant v_;
};

std::string_view code_name(Code c);

// Whether `e` is SQLite's "database is locked": another connection held a lock too long.
inline bool is_busy(const Error& e) {
  const auto* s = e.as<Sqlite>();
  return s != nullptr && (s->primary & 0xff) == 5;  // SQLITE_BUSY
}

// Shorthands for the common case of failing a Result.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace qn_core::error

namespace qn_core {
using error::Error;
using error::fail;
}  // namespace qn_core

// Propagates the error of a Result-valued expression, or yields its value.
#define QN_TRY_ASSIGN(lhs, expr)                                          \
  auto QN_CONCAT_(qn_try_, __LINE__) = (expr);                            \
  if (!QN_CONCAT_(qn_try_, __LINE__))                                     \
    return std::unexpected(std::move(QN_CONCAT_(qn_try_, __LINE__)).error()); \
  lhs = std::move(*QN_CONCAT_(qn_try_, __LINE__))
#define QN_TRY(expr)                                                      \
  do {                                                                    \
    auto qn_try_r_ = (expr);                                              \
    if (!qn_try_r_) return std::unexpected(std::move(qn_try_r_).error()); \
  } while (0)
#define QN_CONCAT_(a, b) QN_CONCAT_INNER_(a, b)
#define QN_CONCAT_INNER_(a, b) a##b
