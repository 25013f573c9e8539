#pragma once

// Text forms of path expressions. The canonical text is what compiled SQL hands to the path
// table function and what the path engine keys its automaton cache on, so it must parse back
// to the same expression and must never be ambiguous:
//
//   Link      prefix:local for sys, qn, xsd, rdf (local part of Unicode letters, numbers, "-"
//             and "_"), else <iri>; the other operators as in the path grammar, parenthesised
//             only where precedence needs it: Alt 0 < Seq 1 < Inverse 2 < postfix 3 < Link 4.
//
// An IRI holding ">" cannot stand between "<" and ">" (the reader takes everything up to the
// first ">"), so such a link is refused rather than written into a text that would parse as a
// different expression. Nesting deeper than kMaxPathDepth is refused too, so that printing
// never exhausts the stack.

#include <cstddef>
#include <string>

#include "qn-core/error.h"
#include "qn-ir/path.h"

namespace qn_ir::display {

// Operators may nest this deep in a path expression; the parser refuses deeper text, and the
// printer deeper trees, so that no recursive walk over a path can overflow the stack.
inline constexpr std::size_t kMaxPathDepth = 256;

// The canonical text; InvalidQuery for a link that cannot be written or a tree nested deeper
// than kMaxPathDepth.
[[nodiscard]] qn_core::Result<std::string> path_text_canonical(const PathExpr& e);
// With `canonical` clear the prefix v ("urn:quarnel:v:") is also used, between qn and xsd.
[[nodiscard]] qn_core::Result<std::string> text(const PathExpr& e, bool canonical);
// The text, in parentheses when the expression's precedence is below `level`.
[[nodiscard]] qn_core::Result<std::string> wrap(const PathExpr& e, int level, bool canonical);

}  // namespace qn_ir::display
