#pragma once

// Values: the decoded form of every term, with the XML Schema lexical forms the system accepts
// and writes. Every value is canonicalised before it is encoded, looked up or compared, so two
// values that denote the same thing encode to one identifier. No function here fails: a text a
// known datatype does not accept, or a value outside the inline ranges, stays a Typed literal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "qn-core/id.h"

namespace qn_core::value {

inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
inline constexpr std::string_view kXsdString = "http://www.w3.org/2001/XMLSchema#string";
inline constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";
inline constexpr std::string_view kXsdBoolean = "http://www.w3.org/2001/XMLSchema#boolean";
inline constexpr std::string_view kXsdDecimal = "http://www.w3.org/2001/XMLSchema#decimal";
inline constexpr std::string_view kXsdDouble = "http://www.w3.org/2001/XMLSchema#double";
inline constexpr std::string_view kXsdDate = "http://www.w3.org/2001/XMLSchema#date";
inline constexpr std::string_view kXsdDateTime = "http://www.w3.org/2001/XMLSchema#dateTime";

inline constexpr std::string_view kNodePrefix = "urn:quarnel:node:";
inline constexpr std::string_view kBNodePrefix = "urn:quarnel:bnode:";
inline constexpr std::string_view kStmtPrefix = "urn:quarnel:stmt:";
inline constexpr std::string_view kTxPrefix = "urn:quarnel:tx:";

// Inline ranges: outside them a value is canonicalised to a Typed literal (a term row).
inline constexpr std::int64_t kInlineIntMin = -(std::int64_t{1} << 59);
inline constexpr std::int64_t kInlineIntMax = (std::int64_t{1} << 59) - 1;
inline constexpr std::int64_t kDateTimeMsMin = -(std::int64_t{1} << 48);
inline constexpr std::int64_t kDateTimeMsMax = (std::int64_t{1} << 48) - 1;
inline constexpr int kMaxZoneMinutes = 840;

struct Iri { std::string iri; friend bool operator==(const Iri&, const Iri&) = default; };
struct Node { std::uint64_t n; friend bool operator==(const Node&, const Node&) = default; };
struct BNode { std::uint64_t n; friend bool operator==(const BNode&, const BNode&) = default; };
struct Stmt { id::Eid eid; friend bool operator==(const Stmt&, const Stmt&) = default; };
struct Tx { std::uint64_t n; friend bool operator==(const Tx&, const Tx&) = default; };
struct Int { std::int64_t v; friend bool operator==(const Int&, const Int&) = default; };
struct Bool { bool v; friend bool operator==(const Bool&, const Bool&) = default; };
struct DateTime {
  std::int64_t ms;
  std::optional<std::int16_t> tz;  // zone offset in minutes
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
struct Date { std::int64_t days; friend bool operator==(const Date&, const Date&) = default; };
struct Str { std::string s; friend bool operator==(const Str&, const Str&) = default; };
struct LangStr {
  std::string lex;
  std::string lang;
  friend bool operator==(const LangStr&, const LangStr&) = default;
};
struct Typed {
  std::string lex;
  std::string datatype;
  friend bool operator==(const Typed&, const Typed&) = default;
};
struct Double { double v; friend bool operator==(const Double&, const Double&) = default; };
struct Decimal { std::string text; friend bool operator==(const Decimal&, const Decimal&) = default; };

// A decoded term. Compared field by field: a Double by its float value, so NaN != NaN.
class Value {
 public:
  // The order is the variant numbering.
  using Variant = std::variant<Iri, Node, BNode, Stmt, Tx, Int, Bool, DateTime, Date, Str,
                               LangStr, Typed, Double, Decimal>;

  Value() : v_(Str{}) {}
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Value(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  static Value iri(std::string_view s) { return Iri{std::string(s)}; }
  static Value str(std::string_view s) { return Str{std::string(s)}; }
  static Value integer(std::int64_t v) { return Int{v}; }
  static Value boolean(bool v) { return Bool{v}; }
  static Value lang_str(std::string_view lex, std::string_view lang) {
    return LangStr{std::string(lex), std::string(lang)};
  }
  static Value typed(std::string_view lex, std::string_view dt) {
    return Typed{std::string(lex), std::string(dt)};
  }

  // The value of a literal: `lang` wins over `datatype`; see the datatype table in value.cpp.
  static Value literal(std::string_view lex, std::optional<std::string_view> datatype,
                       std::optional<std::string_view> lang);
  // Int within the inline range, else Typed xsd:integer (canonical text when it is an
  // integer form, the text unchanged when it is not).
  static Value big_integer(std::string_view text);

  // Idempotent.
  Value canonical() const;
  // The canonical lexical form.
  std::string lexical() const;
  // N-Triples-like form for messages: <iri>, "text"@lang, "5"^^<...#integer>.
  std::string display() const;
  // The variant name with its content, distinct for distinct values: Int(5), Str("5"),
  // Decimal("5.0"). Used in diagnostics and as a cache key for constants.
  std::string debug() const;
  // The datatype IRI of a literal (the full xsd IRI, or a Typed literal's own); empty for
  // IRIs, nodes, blank nodes, statements and transactions.
  std::string_view datatype() const;

  std::size_t index() const { return v_.index(); }
  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }
  template <class V>
  const V* as() const { return std::get_if<V>(&v_); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

// --- lexical forms -----------------------------------------------------------------------

// "+010" -> "10", "-0" -> "0"; none for anything but an optional sign and digits.
std::optional<std::string> canonical_integer(std::string_view text);
// "-0.50" -> "-0.5", "007" -> "7.0", ".5" -> "0.5"; none for "", ".", "1e3", "1.2.3".
std::optional<std::string> canonical_decimal(std::string_view text);
// "INF", "-INF", "NaN" or a decimal mantissa with optional exponent; none otherwise.
std::optional<double> parse_double(std::string_view text);
// Text as a number the lenient way of casts and of SQL number hints: an optional sign, then
// digits with an optional fraction and exponent, or inf, infinity or nan in any letter case;
// no surrounding white space. A form too large for a double is an infinity, too small zero.
std::optional<double> parse_number(std::string_view text);
// Shortest round-trip scientific form: 150 -> "1.5E2", 1 -> "1.0E0", -0.0 -> "-0.0E0".
std::string canonical_double(double x);
// The number that a literal of xsd:integer, xsd:decimal or xsd:double denotes when its lexical
// form is valid for the datatype (NaN excepted); none for other datatypes and forms. Integers
// beyond 64 bits round to the nearest double.
std::optional<double> typed_number(std::string_view lex, std::string_view datatype);

struct Ymd {
  std::int64_t year;
  unsigned month;
  unsigned day;
  std::string_view rest;  // what follows the day
};
// [-]YYYY-MM-DD with a valid day of the month; `rest` is left for the caller. Years beyond
// 10^16 in magnitude lie outside every representable date and are refused.
std::optional<Ymd> parse_ymd(std::string_view text);
struct Zone {
  std::optional<std::int16_t> offset;  // minutes; none when the text names no zone
};
// "" (no zone), "Z", or "+hh:mm"/"-hh:mm" up to 14:00; none when refused.
std::optional<Zone> parse_tz(std::string_view text);
// Days since 1970-01-01 of a proleptic Gregorian date; none when it does not fit 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);
// A date with optional zone (the zone is discarded); none outside [-2^59, 2^59) days. As a
// literal, a date with a zone is a Typed xsd:date in canonical form ("2024-01-31+00:00" is
// "2024-01-31Z"), distinct from the same day without a zone or with another zone.
std::optional<std::int64_t> parse_date(std::string_view text);
std::string format_date(std::int64_t days);

struct ParsedDateTime {
  std::int64_t ms;
  std::optional<std::int16_t> tz;
};
std::optional<ParsedDateTime> parse_datetime(std::string_view text);
std::string format_datetime(std::int64_t ms, std::optional<std::int16_t> tz);
// The zone as a date-time ends in it: "" without a zone, "Z" for offset 0, else "+hh:mm".
std::string format_tz(std::optional<std::int16_t> tz);
bool datetime_in_range(std::int64_t ms);
// The instant of a date-time (a text holding a "T") or of a date at midnight UTC, in
// milliseconds; none when the text is neither or the instant does not fit.
std::optional<std::int64_t> parse_instant(std::string_view text);

bool is_leap_year(std::int64_t year);
// A language tag as SPARQL writes one: letters, then groups of letters and digits, each
// after a "-". Every literal that is stored or computed carries such a tag or none.
bool valid_lang_tag(std::string_view tag);
// What a message says of a tag that `valid_lang_tag` refuses.
inline constexpr std::string_view kLangTagRule =
    "a language tag must be letters, then groups of `-` and letters or digits, such as en-GB";
// The text in double quotes with the escapes used by every display form.
std::string quote(std::string_view text);

// Appends bytes that name `v` exactly and end where they began to be read: the variant index,
// then every field at full width (integers as 8 little-endian bytes, texts after their length).
// Two values write the same bytes only when they are the same variant with the same fields; a
// Double counts by its bits, so 0.0 and -0.0 differ and NaN equals itself. Keys made of several
// values in a row therefore read back one way.
void append_identity(std::string& out, const Value& v);
// Whether `a` and `b` are one term of the store: `==` compares a Double by its value, under
// which 0.0 and -0.0, two terms of the store, are one and NaN is not itself.
bool same_term(const Value& a, const Value& b);

}  // namespace qn_core::value

namespace qn_core {
using value::Value;
}  // namespace qn_core
