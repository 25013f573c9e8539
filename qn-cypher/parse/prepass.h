#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/syntax/token.h"

namespace qn_cypher::parse::prepass {

// One recognised `USE` part: its selection (span from `USE` to the end of its last selector),
// where `USE` begins, and `key`: the start of the first token after the part (or the text's
// length), by which the conversion finds the query part it belongs to.
struct ScopeExt {
  ast::TimeSel sel;
  std::uint64_t start = 0;
  std::uint64_t key = 0;
};

struct Prepass {
  std::string text;  // the input with every recognised extension blanked; same length
  std::vector<ScopeExt> exts;
  std::vector<std::pair<std::uint64_t, ast::MatchMode>> modes;  // (offset of MATCH or OPTIONAL, mode)
};

// Records and blanks the dialect's `USE` time selections and match modes of one range's text
// (already masked, subqueries replaced). `sub_range` is true for a subquery body.
[[nodiscard]] error::Result<Prepass> run_in(std::string_view text, bool sub_range);

// Reads the argument of `AS OF` or `VALID AT` (`selector`) at `pos` of the significant tokens
// of `text`, advancing `pos` past it on success.
[[nodiscard]] error::Result<ast::TimeArg> time_arg(const std::vector<syntax::Token>& toks,
                                                   std::string_view text, std::size_t& pos,
                                                   std::string_view selector);

// The content of a string literal token: quotes dropped, each backslash and the character
// after it replaced by that character (a final lone backslash is dropped).
std::string unquote(std::string_view token_text);

}  // namespace qn_cypher::parse::prepass
