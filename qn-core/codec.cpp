/*
 * Converts values into object identifiers and back. encode canonicalises a value first. It then
 * either packs the value into an ObjectId, with the tag in the low four bits and the payload above
 * them, or returns a TermSpec describing the term-table row it needs. decode_inline reverses the
 * packing and yields no value for term-table tags, which value_from_term rebuilds from a row's
 * text. parse_skolem turns prefixed skolem IRIs back into node, blank-node, statement and
 * transaction values, refusing numbers the store could not count past.
 */
#include "qn-core/codec.h"

#include <cmath>

#include <fmt/format.h>

#include "qn-core/utf8.h"

namespace qn_core::codec {
namespace {

using id::ObjectId;
using id::Tag;
using namespace value;

// Skolem numbers must stay below 2^60, the room left above the four tag bits.
constexpr std::uint64_t kPayloadLimit = std::uint64_t{1} << 60;

// Reinterprets the two's-complement bits for packing, so -1 becomes all ones and decodes back
// through signed_payload.
std::uint64_t u(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Precondition: at most kShortStrMax bytes. Byte i lands at bit 56 - 8i. For "ab", 0x61 goes to
// bits 56..63, 0x62 to bits 48..55, and length 2 becomes 0x20 in bits 4..7.
ObjectId pack_short_str(std::string_view s) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    bits |= std::uint64_t(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  return ObjectId(bits | (std::uint64_t(s.size()) << 4) | std::uint64_t(Tag::SHORT_STR));
}

error::Error bad_value(std::string text) {
  return error::InvalidTerm{error::TermPosition::Value, std::move(text)};
}

}  // namespace

Encoded encode(const Value& input) {
  // Canonicalising first makes equal values produce the same identifier or the same term spec. The
  // visitors that take a non-const reference move strings out of this local copy.
  Value v = input.canonical();
  struct Enc {
    Encoded operator()(Iri& x) const { return Encoded(TermSpec{Tag::IRI, std::move(x.iri), {}, {}, {}}); }
    Encoded operator()(const Node& x) const { return Encoded(ObjectId::make(Tag::NODE, x.n)); }
    Encoded operator()(const BNode& x) const { return Encoded(ObjectId::make(Tag::BNODE, x.n)); }
    // A statement value already holds its identifier.
    Encoded operator()(const Stmt& x) const { return Encoded(x.eid.id()); }
    Encoded operator()(const Tx& x) const { return Encoded(ObjectId::make(Tag::TX, x.n)); }
    Encoded operator()(const Int& x) const { return Encoded(ObjectId::make(Tag::INT, u(x.v))); }
    Encoded operator()(const Bool& x) const { return Encoded(ObjectId::make(Tag::BOOL, x.v ? 1 : 0)); }
    Encoded operator()(const DateTime& x) const {
      // The zone code is the offset in minutes plus 841, so +60 becomes 901 and -840 becomes 1.
      // Code 0 is kept for "no zone".
      std::uint64_t zone = x.tz ? std::uint64_t(*x.tz + kZoneCodeBias) : 0;
      // Milliseconds occupy bits 15..63, so only values that fit in 49 signed bits round-trip.
      return Encoded(ObjectId((u(x.ms) << 15) | (zone << 4) | std::uint64_t(Tag::DATETIME)));
    }
    Encoded operator()(const Date& x) const { return Encoded(ObjectId::make(Tag::DATE, u(x.days))); }
    Encoded operator()(Str& x) const {
      // The limit counts UTF-8 bytes, not characters. A seven-byte string is inline and an
      // eight-byte one goes to the term table.
      if (x.s.size() <= kShortStrMax) return Encoded(pack_short_str(x.s));
      return Encoded(TermSpec{Tag::STR, std::move(x.s), {}, {}, {}});
    }
    Encoded operator()(LangStr& x) const {
      return Encoded(TermSpec{Tag::LANG_STR, std::move(x.lex), {}, std::move(x.lang), {}});
    }
    Encoded operator()(Typed& x) const {
      // A number outside the inline ranges (a large xsd:integer) keeps its value in `num`, so
      // that queries order and compare it as a number.
      auto num = typed_number(x.lex, x.datatype);
      return Encoded(TermSpec{Tag::TYPED, std::move(x.lex), std::move(x.datatype), {}, num});
    }
    Encoded operator()(const Double& x) const {
      std::optional<double> num;
      // NaN gets no number, so it never takes part in numeric ordering; its lexical form is still
      // the canonical text.
      if (!std::isnan(x.v)) num = x.v;
      return Encoded(TermSpec{Tag::DOUBLE, canonical_double(x.v), std::string(kXsdDouble), {}, num});
    }
    Encoded operator()(Decimal& x) const {
      // A decimal whose text does not parse as a double is stored without a number.
      auto num = parse_double(x.text);
      return Encoded(TermSpec{Tag::DECIMAL, std::move(x.text), std::string(kXsdDecimal), {}, num});
    }
  };
  return std::visit(Enc{}, v.variant());
}

Result<std::optional<Value>> decode_inline(ObjectId oid) {
  auto tag = oid.tag();
  // Tag bits that name no tag, such as 15, fail here.
  if (!tag) return std::unexpected(std::move(tag).error());
  switch (*tag) {
    case Tag::IRI: case Tag::STR: case Tag::LANG_STR: case Tag::TYPED: case Tag::DOUBLE:
    case Tag::DECIMAL:
      // The value lives in the term table, so the caller must look the row up and pass it to
      // value_from_term.
      return std::optional<Value>{};
    case Tag::NODE: return std::optional<Value>{Node{oid.payload()}};
    case Tag::BNODE: return std::optional<Value>{BNode{oid.payload()}};
    case Tag::TX: return std::optional<Value>{Tx{oid.payload()}};
    case Tag::STMT: return std::optional<Value>{Stmt{id::Eid(oid)}};
    // INT and DATE payloads are sign-extended, undoing the unsigned reinterpretation made when
    // encoding.
    case Tag::INT: return std::optional<Value>{Int{oid.signed_payload()}};
    case Tag::DATE: return std::optional<Value>{Date{oid.signed_payload()}};
    case Tag::BOOL:
      // Only payloads 0 and 1 are booleans; anything larger is malformed.
      if (oid.payload() > 1) return fail(bad_value(fmt::format("BOOL payload {}", oid.payload())));
      return std::optional<Value>{Bool{oid.payload() == 1}};
    case Tag::DATETIME: {
      // The 11-bit field can hold up to 2047, but codes above 1681 (offset +840) are refused.
      auto code = int((oid.bits() >> 4) & 0x7FF);
      if (code > kMaxZoneCode) return fail(bad_value(fmt::format("timezone code {} out of range", code)));
      std::optional<std::int16_t> tz;
      if (code != 0) tz = std::int16_t(code - kZoneCodeBias);
      // The signed right shift keeps the sign, so pre-epoch instants decode as negative
      // milliseconds.
      return std::optional<Value>{DateTime{oid.as_i64() >> 15, tz}};
    }
    case Tag::SHORT_STR: {
      // The four-bit field can read up to 15; anything above 7 cannot have come from
      // pack_short_str.
      auto len = std::size_t((oid.bits() >> 4) & 0xF);
      if (len > kShortStrMax) return fail(bad_value(fmt::format("SHORT_STR length {}", len)));
      std::string s(len, '\0');
      // Bytes are read in the same order pack_short_str wrote them.
      for (std::size_t i = 0; i < len; ++i) s[i] = char((oid.bits() >> (56 - 8 * i)) & 0xFF);
      if (!utf8::valid(s)) return fail(bad_value("SHORT_STR is not UTF-8"));
      return std::optional<Value>{Str{std::move(s)}};
    }
  }
  return std::optional<Value>{};
}

Result<Value> value_from_term(Tag tag, std::string_view lex, std::optional<std::string_view> dt,
                              std::optional<std::string_view> lang) {
  switch (tag) {
    case Tag::IRI: return Value(Iri{std::string(lex)});
    case Tag::STR: return Value(Str{std::string(lex)});
    case Tag::LANG_STR: return Value(LangStr{std::string(lex), std::string(lang.value_or(""))});
    case Tag::TYPED: return Value(Typed{std::string(lex), std::string(dt.value_or(""))});
    // A lexical form that does not parse becomes NaN, the same value encode stores without a
    // number.
    case Tag::DOUBLE: return Value(Double{parse_double(lex).value_or(std::nan(""))});
    case Tag::DECIMAL: return Value(Decimal{std::string(lex)});
    // Inline tags never reach the term table, so asking for one here is an error.
    default:
      return fail(bad_value(fmt::format("tag {} is not a dictionary tag", id::tag_name(tag))));
  }
}

std::string counted_number_too_large(bool node, std::uint64_t n) {
  return fmt::format("{} number {} is too large: numbers stop at {}", node ? "node" : "blank node", n, kLastCountedNumber);
}

std::string counted_number_zero(bool node) {
  return fmt::format("{} number 0 is too small: numbers start at 1", node ? "node" : "blank node");
}

// The first prefix that matches decides the result. If its digits are bad the text is refused, and
// later prefixes are not tried.
std::optional<Value> parse_skolem(std::string_view text) {
  enum class Kind { Node, Stmt, BNode, Tx };
  static constexpr std::pair<std::string_view, Kind> kPrefixes[] = {
      {kNodePrefix, Kind::Node}, {kStmtPrefix, Kind::Stmt}, {kBNodePrefix, Kind::BNode}, {kTxPrefix, Kind::Tx}};
  for (auto [prefix, kind] : kPrefixes) {
    if (!text.starts_with(prefix)) continue;
    std::string_view digits = text.substr(prefix.size());
    // At most 19 digits keeps n * 10 within 64 bits. A leading zero is refused so each number has
    // a single spelling, which also rules out "0".
    if (digits.empty() || digits.size() > 19 || digits[0] == '0') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + std::uint64_t(c - '0');
    }
    const bool counted = kind == Kind::Node || kind == Kind::BNode;
    // With n = 2^60 - 1, a tx or stmt number is accepted but a node or blank-node number is
    // refused, since the counted limit is 2^60 - 2.
    if (n >= kPayloadLimit || (counted && n > kLastCountedNumber)) return std::nullopt;
    switch (kind) {
      case Kind::Node: return Value(Node{n});
      case Kind::Stmt: return Value(Stmt{id::Eid::from_number(n)});
      case Kind::BNode: return Value(BNode{n});
      case Kind::Tx: return Value(Tx{n});
    }
  }
  return std::nullopt;
}

}  // namespace qn_core::codec
