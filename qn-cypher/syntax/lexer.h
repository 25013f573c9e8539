#pragma once

#include <string_view>
#include <vector>

#include "qn-cypher/syntax/token.h"

namespace qn_cypher::syntax {

// Slices `text` into tokens covering every byte, white space and comments included, followed by
// one empty `End` token. The lexer is total: bad input never fails, it becomes `Error` tokens (a
// stray or malformed byte is a one-byte `Error`; an unterminated string, backquoted identifier
// or block comment runs to the end of the text as one `Error` token), which the parser reports.
std::vector<Token> lex(std::string_view text);

// `lex` without white space and comments (the `End` token stays).
std::vector<Token> lex_significant(std::string_view text);

// Whether `word` is a reserved word of the lexer (ASCII case-insensitive).
bool is_keyword(std::string_view word);

// ASCII case-insensitive comparison of a token's text with an upper-case word.
bool word_is(std::string_view text, std::string_view upper);

}  // namespace qn_cypher::syntax
