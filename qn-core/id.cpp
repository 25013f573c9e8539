/*
 * Turns the low four bits of an identifier into a tag name or a checked `Tag`, and formats
 * identifiers and statement identifiers as the texts messages show.
 */
#include "qn-core/id.h"

#include <fmt/format.h>

namespace qn_core::id {
namespace {

// Indexed by tag number, so the order must match the `Tag` numbering exactly; only 15 entries, one
// per real tag.
constexpr std::string_view kTagNames[kTagCount] = {
    "IRI", "NODE", "BNODE", "STMT", "TX", "INT", "BOOL", "DATETIME", "DATE", "SHORT_STR",
    "STR", "LANG_STR", "TYPED", "DOUBLE", "DECIMAL"};

}  // namespace

// No range check: `tag` must be one of the 15 real tags, or the table is read out of bounds.
std::string_view tag_name(Tag tag) { return kTagNames[static_cast<std::size_t>(tag)]; }

Result<Tag> tag_try_from(std::uint8_t byte) {
  if (byte < kTagCount) return static_cast<Tag>(byte);
  if (byte == 15) return fail(error::Unsupported{"SEALED (M6)"});
  return fail(error::InvalidTerm{error::TermPosition::Value, fmt::format("tag {} out of range", byte)});
}

Result<Tag> ObjectId::tag() const { return tag_try_from(tag_bits()); }

std::string ObjectId::text() const {
  std::uint8_t t = tag_bits();
  // Tested before the cast because `tag_name` has no entry for 15.
  if (t == 15) return fmt::format("SEALED:{}", payload());
  auto tag = static_cast<Tag>(t);
  // These tags carry signed payloads: bits ending 0x…FFB5 give INT:-5 here, where `payload` would
  // give 2^60 − 5.
  if (tag == Tag::INT || tag == Tag::DATE || tag == Tag::DATETIME)
    return fmt::format("{}:{}", tag_name(tag), signed_payload());
  return fmt::format("{}:{}", tag_name(tag), payload());
}

std::string Eid::text() const { return fmt::format("e{}", number()); }

}  // namespace qn_core::id
