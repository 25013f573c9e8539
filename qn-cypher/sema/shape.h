#pragma once

// Canonical expression texts, and the quoting shared with the UNION column message.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qn-cypher/ast.h"

namespace qn_cypher::sema::check {

// `text` in double quotes: a double quote and a backslash preceded by a backslash, line feed,
// carriage return, tab and NUL written as \n, \r, \t and \0, any other control character as
// \u{hex} (lower-case hex digits).
std::string quote_text(std::string_view text);

// The canonical texts of an expression and of every part of it, computed in one pass: the
// text of a part is a piece of its whole's text, so asking for the parts one by one (as the
// ORDER BY check does) costs no more than the whole. Borrows the expressions; a view it
// returns lives as long as this object.
class Shapes {
 public:
  std::string_view of(const ast::Expr& expr);

 private:
  struct Piece {
    const std::string* text;
    std::size_t start;
    std::size_t length;
  };
  std::deque<std::string> texts_;
  std::unordered_map<const ast::Expr*, Piece> pieces_;
};

}  // namespace qn_cypher::sema::check
