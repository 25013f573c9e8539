#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/error.h"
#include "qn-cypher/parse/adapter.h"

namespace qn_cypher::parse::subq {

// How many `CALL { }` bodies may nest inside one another. Each level is parsed by its own
// recursion of `parse_range`, so the count is bounded like every other nesting.
inline constexpr unsigned kMaxSubqueryDepth = 64;

// `text` with every byte outside [start, end) replaced by a space, same length. Each byte of a
// broken UTF-8 sequence becomes a space too, so offsets never move. The range [0, size) gives
// an unchanged copy.
std::string mask(std::string_view text, std::uint64_t start, std::uint64_t end);

struct Extracted {
  std::string text;  // same length as the masked text; each subquery replaced by its placeholder
  std::vector<adapter::Sub> subs;
};

// Finds the `CALL { }` subqueries of `masked` (the range of `text` being parsed, `level`
// subqueries deep), parses each body in place through `parse_range`, and writes the
// placeholder "CALL __qn_sq" + N + "()" over each. Fails with "unclosed delimiter `{`",
// "CALL { } IN TRANSACTIONS", "subquery too short", "subqueries nest too deeply" or the body's
// own error.
[[nodiscard]] error::Result<Extracted> extract(std::string_view text, std::string_view masked,
                                               unsigned level = 0);

// Whether `s` is valid UTF-8; otherwise the offset of the first byte that is not.
std::optional<std::uint64_t> first_invalid_utf8(std::string_view s);

}  // namespace qn_cypher::parse::subq
