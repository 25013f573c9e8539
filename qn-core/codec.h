#pragma once

// The conversion of values into identifiers and back. Inline values (nodes, blank nodes,
// statements, transactions, integers, booleans, date-times, dates, short strings) are packed
// into the identifier itself; the others need a row of the `term` table, described by a
// TermSpec. The packings are part of the file format:
//
//   DATETIME   bits 15..63 signed ms since the epoch, bits 4..14 zone code (0: no zone,
//              else offset minutes + 841), tag 7
//   SHORT_STR  bytes 1..7 of UTF-8 from bit 56 down, bits 4..7 the length (0..7), tag 9

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qn-core/id.h"
#include "qn-core/value.h"

namespace qn_core::codec {

inline constexpr int kZoneCodeBias = 841;
inline constexpr int kMaxZoneCode = 1681;
inline constexpr std::size_t kShortStrMax = 7;

// What a non-inline value needs in the term table.
struct TermSpec {
  id::Tag tag;
  std::string lex;
  std::optional<std::string> dt;    // datatype IRI text (TYPED, DOUBLE, DECIMAL)
  std::optional<std::string> lang;  // lower-cased (LANG_STR)
  std::optional<double> num;        // DOUBLE unless NaN; DECIMAL when it parses; TYPED of a
                                    // numeric XSD datatype with a valid form (typed_number)
  friend bool operator==(const TermSpec&, const TermSpec&) = default;
};

// Either the identifier itself, or the term row to look up or insert.
class Encoded {
 public:
  explicit Encoded(id::ObjectId id) : v_(id) {}
  explicit Encoded(TermSpec spec) : v_(std::move(spec)) {}
  bool is_inline() const { return std::holds_alternative<id::ObjectId>(v_); }
  id::ObjectId inline_id() const { return std::get<id::ObjectId>(v_); }
  const TermSpec& spec() const { return std::get<TermSpec>(v_); }
  TermSpec& spec() { return std::get<TermSpec>(v_); }

 private:
  std::variant<id::ObjectId, TermSpec> v_;
};

// Canonicalises, then encodes. Never fails.
Encoded encode(const value::Value& v);
// The value carried by an inline identifier; none for the term-table tags. Fails for tag 15
// and for malformed payloads.
[[nodiscard]] Result<std::optional<value::Value>> decode_inline(id::ObjectId id);
// The value of a term row whose datatype identifier has been turned back into its IRI.
[[nodiscard]] Result<value::Value> value_from_term(id::Tag tag, std::string_view lex,
                                                   std::optional<std::string_view> dt,
                                                   std::optional<std::string_view> lang);
// "urn:quarnel:node:7" -> Node 7 (likewise bnode, stmt, tx); none for anything else,
// including a leading zero, a sign, a number of 2^60 and above, and a node or blank-node
// number past kLastCountedNumber.
std::optional<value::Value> parse_skolem(std::string_view text);

// The last node or blank-node number: the store counts past every number it is given, and
// 2^60 - 1 would have no number after it.
inline constexpr std::uint64_t kLastCountedNumber = (std::uint64_t{1} << 60) - 2;
// The message refusing a node (or blank-node) number past kLastCountedNumber.
std::string counted_number_too_large(bool node, std::uint64_t n);
// The message refusing node (or blank-node) number 0, which no IRI names.
std::string counted_number_zero(bool node);

}  // namespace qn_core::codec
