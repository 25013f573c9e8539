#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/error.h"
#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/syntax/parser.h"

namespace qn_cypher::parse::subq {

// How many `CALL { }` bodies may nest inside one another. A body is parsed on its own, before
// the text around it, so its parser cannot see how deep the body will end up in the whole
// tree; instead each level may use at most half the expression height of the level above
// (see `body_budget`), which keeps the whole tree within about twice the parser's limit for
// the recursive passes that walk it later.
inline constexpr unsigned kMaxSubqueryDepth = 8;

// The share of the parser's limits that is already used at subquery nesting `level`.
syntax::Budget body_budget(unsigned level);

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
