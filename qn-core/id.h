#pragma once

// Object identifiers. Every term, node, blank node, statement and transaction is named by one
// 64-bit identifier: the payload shifted left by 4 with a tag in the low 4 bits. SQLite stores
// the identifier as a signed 64-bit integer, so identifiers are compared as plain integers and
// the SQL generator can test a tag with bit operations. The layout is part of the file format.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/result.h"

namespace qn_core::id {

// The numbering is stored in every identifier; never reorder.
enum class Tag : std::uint8_t {
  IRI = 0,
  NODE = 1,
  BNODE = 2,
  STMT = 3,
  TX = 4,
  INT = 5,
  BOOL = 6,
  DATETIME = 7,
  DATE = 8,
  SHORT_STR = 9,
  STR = 10,
  LANG_STR = 11,
  TYPED = 12,
  DOUBLE = 13,
  DECIMAL = 14,
};

inline constexpr int kTagCount = 15;

// The tag's name as it appears in identifier texts, tag IRIs and messages ("SHORT_STR").
std::string_view tag_name(Tag tag);

// 0..14 give that tag; 15 fails with Unsupported "SEALED (M6)"; 16 and above with InvalidTerm.
[[nodiscard]] Result<Tag> tag_try_from(std::uint8_t byte);

// True for the tags whose value lives in a row of the `term` table.
constexpr bool is_term_tag(Tag t) {
  switch (t) {
    case Tag::IRI: case Tag::STR: case Tag::LANG_STR: case Tag::TYPED: case Tag::DOUBLE:
    case Tag::DECIMAL:
      return true;
    default:
      return false;
  }
}

class ObjectId {
 public:
  constexpr ObjectId() = default;
  constexpr explicit ObjectId(std::uint64_t bits) : bits_(bits) {}

  // The identifier as SQLite stores it (two's complement).
  static constexpr ObjectId from_i64(std::int64_t v) { return ObjectId(static_cast<std::uint64_t>(v)); }
  // Requires: payload < 2^60.
  static constexpr ObjectId make(Tag tag, std::uint64_t payload) {
    return ObjectId((payload << 4) | static_cast<std::uint64_t>(tag));
  }

  constexpr std::uint64_t bits() const { return bits_; }
  constexpr std::int64_t as_i64() const { return static_cast<std::int64_t>(bits_); }
  // The low 4 bits, unchecked: 15 is possible here.
  constexpr std::uint8_t tag_bits() const { return static_cast<std::uint8_t>(bits_ & 0xF); }
  constexpr bool has_tag(Tag t) const { return tag_bits() == static_cast<std::uint8_t>(t); }
  // The tag, or Unsupported for the reserved tag 15.
  [[nodiscard]] Result<Tag> tag() const;
  // Logical shift: the payload of every tag but INT, DATE and DATETIME.
  constexpr std::uint64_t payload() const { return bits_ >> 4; }
  // Arithmetic shift: the payload of INT and DATE.
  constexpr std::int64_t signed_payload() const { return as_i64() >> 4; }

  // "IRI:12", "INT:-5", "SEALED:2": the form identifiers take in messages.
  std::string text() const;

  friend constexpr bool operator==(ObjectId, ObjectId) = default;
  friend constexpr auto operator<=>(ObjectId a, ObjectId b) { return a.as_i64() <=> b.as_i64(); }

 private:
  std::uint64_t bits_ = 0;
};

// The identifier of a statement (tag STMT). Made only by the statement write.
class Eid {
 public:
  constexpr Eid() = default;
  constexpr explicit Eid(ObjectId id) : id_(id) {}
  static constexpr Eid from_number(std::uint64_t n) { return Eid(ObjectId::make(Tag::STMT, n)); }

  constexpr ObjectId id() const { return id_; }
  constexpr std::uint64_t number() const { return id_.payload(); }
  // "e42".
  std::string text() const;

  friend constexpr bool operator==(Eid, Eid) = default;
  friend constexpr auto operator<=>(Eid a, Eid b) { return a.id_ <=> b.id_; }

 private:
  ObjectId id_;
};

}  // namespace qn_core::id

namespace qn_core {
using id::Eid;
using id::ObjectId;
using id::Tag;
}  // namespace qn_core

template <>
struct std::hash<qn_core::id::ObjectId> {
  std::size_t operator()(qn_core::id::ObjectId id) const noexcept { return std::hash<std::uint64_t>{}(id.bits()); }
};
template <>
struct std::hash<qn_core::id::Eid> {
  std::size_t operator()(qn_core::id::Eid e) const noexcept { return std::hash<std::uint64_t>{}(e.id().bits()); }
};

// Callers of the Result-returning functions above need the complete error type.
#include "qn-core/error.h"
