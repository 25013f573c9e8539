#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "qn-cypher/syntax/tree.h"

namespace qn_cypher::syntax {

// Nesting the parser accepts, counted in recursions of the descent (a parenthesis costs two):
// brackets, parentheses, braces, subqueries and every other recursion the text controls. Later passes (conversion, checks, evaluation) walk the tree
// recursively too, so a hostile query must be refused here, as a diagnostic, before any
// stack can overflow.
inline constexpr unsigned kMaxDepth = 400;
// Height of an expression tree, operator chains included: `a + b + ... ` builds a left-deep
// tree without any recursion in the parser, but every recursive pass after it pays for each
// level.
inline constexpr unsigned kMaxHeight = 500;

// How much of the limits an enclosing construct has used already (a `CALL { }` body is
// parsed on its own, inside its statement).
struct Budget {
  unsigned depth = 0;
  unsigned height = 0;
};

// Parses `text` as statements separated by `;` (empty statements and a trailing `;` allowed).
// On failure returns the diagnostics: one, the first error found, with a message in the
// system's style ("unexpected `)`", "unexpected end of input") and the offending span.
[[nodiscard]] std::expected<Program, std::vector<Diagnostic>> parse(std::string_view text,
                                                                    Budget used = {});

}  // namespace qn_cypher::syntax
