#pragma once

// The JSON forms of stored values, times and statement references. Pure functions: they touch
// no database and keep no state.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bindings/json/json.h"
#include "qn-core/error.h"
#include "qn-core/id.h"
#include "qn-core/value.h"
#include "qn-cypher/result.h"

namespace quarnel_json::value {

// The argument error of the API. Inside a store transaction it travels as the shared error
// Custom holding an ArgError, and the API border turns it back into InvalidArgument.
class ArgError final : public qn_core::error::CustomError {
 public:
  explicit ArgError(std::string message) : message_(std::move(message)) {}
  // A term that no store could hold or name again, such as an IRI with a space: reported as
  // InvalidTerm rather than as a malformed request.
  static ArgError invalid_term(std::string message) {
    ArgError e(std::move(message));
    e.term_ = true;
    return e;
  }
  // A fault of the members of a term (or of another JSON form), which the caller names the
  // place of: `at` puts ` in "o"` at byte `place` of the message.
  static ArgError in_term(std::string message, std::size_t place) {
    ArgError e(std::move(message));
    e.place_ = place;
    return e;
  }
  std::string message() const override { return message_; }
  bool invalid_term() const { return term_; }
  // The same error, an invalid term reported in the position of the member that held it, and
  // a fault of the term's members naming that member.
  ArgError at(std::string_view member) const;
  // The same error, a fault of a form's members naming the Cypher parameter that held it.
  ArgError in_parameter(std::string_view name) const;

  // The shared error that carries this argument error through a store transaction; an
  // invalid term is InvalidTerm itself.
  qn_core::Error into_core() const;

 private:
  ArgError placed(std::string where) const;

  std::string message_;
  bool term_ = false;
  std::optional<std::size_t> place_;
  qn_core::error::TermPosition position_ = qn_core::error::TermPosition::Value;
};

template <class T>
using ArgResult = std::expected<T, ArgError>;

// Names given by `as` to earlier transaction operations.
using References = std::map<std::string, qn_core::Eid, std::less<>>;

// An object form of the JSON values: the member that names it and the members it takes beside.
struct Form {
  std::string_view key;
  std::span<const std::string_view> beside = {};
};
// The one form of `forms` that the object `j` holds, none when it holds none (or is no object).
// A second form, or a member that is no form and that the form found does not take, is refused
// in words that name the object as `what` ("a term"), for `ArgError::at` to place: a misspelt
// or extra member must not be dropped without a word.
ArgResult<std::optional<std::string_view>> form_of(const Json& j, std::span<const Form> forms, std::string_view what);
// `form_of` a term: "iri", "node", "bnode", "stmt", "tx", "$int", "lex" (with "datatype" and
// "lang") or "ref", a statement named earlier in the same transaction, which only the
// transaction operations read.
ArgResult<std::optional<std::string_view>> term_form(const Json& j);

Json value_to_json(const qn_core::Value& v);
// Appends the text `write_json(value_to_json(v))` gives, without building the tree for the
// common kinds.
void append_value(std::string& out, const qn_core::Value& v);
ArgResult<qn_core::Value> value_from_json(const Json& j);
// None for null; milliseconds, or a date-time or date text.
ArgResult<std::optional<std::int64_t>> time_from_json(const Json& j);
ArgResult<qn_core::Eid> eid_from_json(const Json& j, const References& refs);
// A Cypher parameter value: JSON null, booleans, numbers, texts, arrays and objects; an object
// whose "$int" holds text is a 64-bit integer, one whose "lex" and "datatype" hold a date or
// date-time (xsd:date, xsd:dateTime) is a Date, DateTime or LocalDateTime, as such a stored
// literal reads, and such a typed object takes no other member. Other term forms
// ({"iri": ...}) are plain maps here.
ArgResult<qn_cypher::value::CypherValue> cypher_from_json(const Json& j);
// The Cypher parameter map of an object; null gives the empty map. A fault of a typed form's
// members names the parameter.
ArgResult<qn_cypher::value::CypherParams> params_from_json(const Json& j);

// The payload of a node, blank-node, statement or transaction number from a request: numbers
// of 2^60 and above have no identifier and are refused.
inline constexpr std::uint64_t kMaxIdNumber = (std::uint64_t{1} << 60) - 1;

}  // namespace quarnel_json::value
