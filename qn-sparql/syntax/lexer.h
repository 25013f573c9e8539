#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qn-sparql/syntax/syntax_error.h"

namespace qn_sparql::syntax {

enum class TokenKind {
  End,
  Iri,         // value: the IRI reference, escapes decoded, not yet resolved
  PName,       // prefix: before the colon; value: the local part, escapes decoded
  BlankLabel,  // value: the label without "_:"
  Var,         // value: the name without "?" / "$"
  LangTag,     // value: the tag without "@" (a direction suffix "--ltr" / "--rtl" included)
  Integer,     // value: the text as written, sign included
  Decimal,
  Double,
  String,      // value: the decoded content; long_string when written with three quotes
  Word,        // value: a keyword or other bare word (ASCII letters, digits, "_")
  Punct,       // value: the punctuation ("{", "<<(", "^^", "&&", ...)
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t start = 0;  // byte offsets into the text
  std::size_t end = 0;
  std::string value;
  std::string prefix;
  bool long_string = false;

  bool is_punct(std::string_view p) const { return kind == TokenKind::Punct && value == p; }
  // Case-insensitive keyword test; `kw` is upper case.
  bool is_keyword(std::string_view kw) const;
};

// Splits SPARQL text into tokens on demand. Holds a view of the text, which must outlive it.
// Copying a Lexer snapshots its position (the parser uses this for two-token look-ahead).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token, or the error at the offending character.
  [[nodiscard]] std::expected<Token, SyntaxError> next();

  std::size_t position() const { return pos_; }

 private:
  std::expected<Token, SyntaxError> string_token(std::size_t start);
  std::expected<Token, SyntaxError> iri_token(std::size_t start, bool& is_iri);
  std::expected<Token, SyntaxError> number_token(std::size_t start);
  std::expected<Token, SyntaxError> name_token(std::size_t start);
  std::expected<std::string, SyntaxError> local_name(std::size_t& pos);
  void skip_space();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// UTF-8 helpers shared with the parse glue. decode_utf8 returns the code point at `pos` and sets
// `len` to its byte length, or returns -1 (len 1) on malformed input.
long decode_utf8(std::string_view s, std::size_t pos, std::size_t& len);
// When the `<` at `start` opens what was meant as an IRI on its line but holds a character no
// IRI may hold, why: "`<x y>` is not an IRI: it holds a space". The lexer took that `<` for
// an operator, so only a parse error that follows can tell.
std::optional<std::string> broken_iri(std::string_view text, std::size_t start);
void append_utf8(std::string& out, unsigned long cp);

}  // namespace qn_sparql::syntax
