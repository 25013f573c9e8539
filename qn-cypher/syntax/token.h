#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qn_cypher::syntax {

// Token kinds of the Cypher lexer. Each punctuation mark is its own kind; `-`, `<` and `>` stay
// single so that the parser composes arrows (`<-`, `->`, `--`) and `a<-1` stays an expression.
enum class TokKind : std::uint8_t {
  Whitespace,
  LineComment,   // `//` to the end of the line
  BlockComment,  // `/* ... */`
  Keyword,       // reserved word, any case; the text keeps the written case
  Ident,         // plain identifier
  QuotedIdent,   // backquoted identifier; the text includes the backquotes
  Param,         // `$name`, `$`backquoted``, `$1`; the text includes `$`
  Integer,       // see IntRadix for the class
  Float,
  String,        // single- or double-quoted; the text includes the quotes
  LParen, RParen, LBrace, RBrace, LBracket, RBracket,
  Comma, Dot, DotDot, Colon, ColonColon, Semicolon,
  Pipe, PipePipe, Amp, Bang, Percent,
  Eq, Ne, Lt, Le, Gt, Ge, RegexMatch,
  Plus, PlusEq, Minus, Star, Slash, Caret,
  Error,  // a stray character, or an unterminated string, identifier or comment
  End,    // after the last token, empty, so that peeking is always valid
};

enum class IntRadix : std::uint8_t { Decimal, Hex, Octal };

// A token is a kind and a byte range of the lexed text; its text is text[start, end).
struct Token {
  TokKind kind = TokKind::End;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  IntRadix radix = IntRadix::Decimal;  // meaningful for Integer tokens only

  std::string_view text(std::string_view src) const { return src.substr(start, end - start); }
};

// True for white space and comments, which every reader of the token stream skips.
inline bool is_trivia(TokKind k) {
  return k == TokKind::Whitespace || k == TokKind::LineComment || k == TokKind::BlockComment;
}

}  // namespace qn_cypher::syntax
