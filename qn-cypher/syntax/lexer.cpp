/*
 * Splits statement text into tokens with byte offsets, trivia included. `run` calls `next` until
 * the text is used up, then appends an End token at the text's length. `next` chooses by the
 * leading byte: white space, comments, words, numbers, strings, backquoted names, parameters, then
 * punctuation; each branch advances `pos_`, and `make` records [start, pos_). Each branch consumes
 * at least one byte, so the loop ends. Unterminated comments, strings and names, bad parameters
 * and stray bytes become Error tokens, and lexing continues. `lex_significant` drops the kinds
 * `is_trivia` marks.
 */
#include "qn-cypher/syntax/lexer.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "qn-core/utf8.h"

namespace qn_cypher::syntax {
namespace {

// Reserved words. `date` and `datetime` must stay identifiers: the time selectors read them as
// plain identifiers. The dialect words (`use`, `of`, `history`, ...) are compared as words and
// need not be here.
constexpr std::string_view kKeywords[] = {
    "ALL", "AND", "AS", "ASC", "ASCENDING", "BY", "CALL", "CASE", "COLLECT", "CONTAINS", "COUNT",
    "CREATE", "DELETE", "DESC", "DESCENDING", "DETACH", "DISTINCT", "ELSE", "END", "ENDS",
    "EXISTS", "FALSE", "IN", "IS", "LIMIT", "MATCH", "MERGE", "NOT", "NULL", "OFFSET", "ON",
    "OPTIONAL", "OR", "ORDER", "REMOVE", "RETURN", "SET", "SKIP", "STARTS", "THEN", "TRUE",
    "UNION", "UNWIND", "WHEN", "WHERE", "WITH", "XOR", "YIELD",
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// These non-ASCII code points count as white space and so are not identifier characters.
bool is_unicode_space(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    out.reserve(s_.size() / 3 + 2);
    while (pos_ < s_.size()) out.push_back(next());
    out.push_back(Token{TokKind::End, s_.size(), s_.size()});
    return out;
  }

 private:
  // Past the end this returns 0, so lookahead never reads outside the text; 0 passes none of the
  // character tests.
  unsigned char at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }

  Token make(TokKind k, std::size_t start) { return Token{k, start, pos_}; }

  // Length of an identifier character at `i` (ASCII letter, digit, `_`, or any non-ASCII
  // scalar other than Unicode white space), 0 when there is none.
  std::size_t ident_char(std::size_t i, bool first) const {
    if (i >= s_.size()) return 0;
    const unsigned char c = at(i);
    if (c < 0x80) return (is_ascii_letter(c) || c == '_' || (!first && is_digit(c))) ? 1 : 0;
    char32_t cp = 0;
    const std::size_t n = qn_core::utf8::decode(s_, i, cp);
    return (n == 0 || is_unicode_space(cp)) ? 0 : n;
  }

  std::size_t space_len(std::size_t i) const {
    const unsigned char c = at(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
    if (c < 0x80) return 0;
    char32_t cp = 0;
    const std::size_t n = qn_core::utf8::decode(s_, i, cp);
    return (n != 0 && is_unicode_space(cp)) ? n : 0;
  }

  Token next() {
    const std::size_t start = pos_;
    // A run of any mix of spaces becomes one Whitespace token.
    if (std::size_t n = space_len(pos_)) {
      while ((n = space_len(pos_)) != 0) pos_ += n;
      return make(TokKind::Whitespace, start);
    }
    const unsigned char c = at(pos_);
    // Stops before the line feed, so the line feed lexes as white space.
    if (c == '/' && at(pos_ + 1) == '/') {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      return make(TokKind::LineComment, start);
    }
    if (c == '/' && at(pos_ + 1) == '*') {
      const auto close = s_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) { pos_ = s_.size(); return make(TokKind::Error, start); }
      pos_ = close + 2;
      return make(TokKind::BlockComment, start);
    }
    // Tested before digits with `first` set, so a word never starts with a digit.
    if (ident_char(pos_, true)) return word(start);
    if (is_digit(c)) return number(start);
    // `.5` is a number; a dot followed by anything else goes to `punct`.
    if (c == '.' && is_digit(at(pos_ + 1))) return number(start);
    if (c == '\'' || c == '"') return string(start, c);
    if (c == '`') {
      if (!backquoted()) return make(TokKind::Error, start);
      return make(TokKind::QuotedIdent, start);
    }
    if (c == '$') return param(start);
    return punct(start, c);
  }

  Token word(std::size_t start) {
    while (std::size_t n = ident_char(pos_, false)) pos_ += n;
    const auto text = s_.substr(start, pos_ - start);
    // Keywords are matched case-insensitively, so `match` becomes a Keyword token.
    return make(is_keyword(text) ? TokKind::Keyword : TokKind::Ident, start);
  }

  // Consumes `[0-9][0-9_]*`; false (nothing consumed) when no digit stands at the position.
  bool digits() {
    if (!is_digit(at(pos_))) return false;
    while (is_digit(at(pos_)) || at(pos_) == '_') ++pos_;
    return true;
  }

  Token number(std::size_t start) {
    const unsigned char c = at(pos_);
    const unsigned char c1 = at(pos_ + 1);
    // The radix is recorded on the token; the digits after the prefix are consumed as written,
    // underscores included.
    if (c == '0' && (c1 == 'x' || c1 == 'X')) {
      pos_ += 2;
      while (is_hex(at(pos_)) || at(pos_) == '_') ++pos_;
      Token t = make(TokKind::Integer, start);
      t.radix = IntRadix::Hex;
      return t;
    }
    if (c == '0' && (c1 == 'o' || c1 == 'O')) {
      pos_ += 2;
      while ((at(pos_) >= '0' && at(pos_) <= '7') || at(pos_) == '_') ++pos_;
      Token t = make(TokKind::Integer, start);
      t.radix = IntRadix::Octal;
      return t;
    }
    // Examples: `1.5e3` takes digits, fraction and exponent as one Float. In `1e` the exponent has
    // no digit, so "1" is an Integer and `e` is lexed next. In `2..5` the dot is followed by a
    // dot, so "2" is an Integer and DotDot follows.
    bool is_float = false;
    if (c != '.') digits();
    // `..` wins over a fraction: `1..3` is a range, not `1.` and `.3`.
    if (at(pos_) == '.' && is_digit(at(pos_ + 1))) {
      ++pos_;
      digits();
      is_float = true;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
      std::size_t p = pos_ + 1;
      if (at(p) == '+' || at(p) == '-') ++p;
      if (is_digit(at(p))) {
        pos_ = p;
        digits();
        is_float = true;
      }
    }
    if (is_float) {
      while (at(pos_) == 'f' || at(pos_) == 'F' || at(pos_) == 'd' || at(pos_) == 'D') ++pos_;
      return make(TokKind::Float, start);
    }
    Token t = make(TokKind::Integer, start);
    // A leading zero followed by more digits is the legacy octal form, read in base 8 whole.
    if (c == '0' && pos_ - start > 1) t.radix = IntRadix::Octal;
    return t;
  }

  // A backslash skips the byte after it, so an escaped quote does not close the string; `min`
  // covers a backslash at the very end. The other quote character is ordinary here, and escapes
  // are not decoded.
  Token string(std::size_t start, unsigned char quote) {
    ++pos_;
    while (pos_ < s_.size()) {
      const unsigned char c = at(pos_);
      if (c == '\\') { pos_ = std::min(pos_ + 2, s_.size()); continue; }
      ++pos_;
      if (c == quote) return make(TokKind::String, start);
    }
    return make(TokKind::Error, start);
  }

  // Consumes a backquoted name, a doubled backquote standing for one; false when unterminated
  // (then everything to the end is consumed).
  bool backquoted() {
    ++pos_;
    while (pos_ < s_.size()) {
      if (s_[pos_] == '`') {
        // A doubled backquote stays inside the name.
        if (at(pos_ + 1) == '`') { pos_ += 2; continue; }
        ++pos_;
        return true;
      }
      ++pos_;
    }
    return false;
  }

  // Accepts `$name`, `$12` and a backquoted name; a `$` followed by anything else is a one-byte
  // Error.
  Token param(std::size_t start) {
    ++pos_;
    if (ident_char(pos_, true)) {
      while (std::size_t n = ident_char(pos_, false)) pos_ += n;
      return make(TokKind::Param, start);
    }
    if (is_digit(at(pos_))) {
      while (is_digit(at(pos_))) ++pos_;
      return make(TokKind::Param, start);
    }
    if (at(pos_) == '`') return backquoted() ? make(TokKind::Param, start) : make(TokKind::Error, start);
    return make(TokKind::Error, start);
  }

  Token punct(std::size_t start, unsigned char c) {
    const unsigned char n = at(pos_ + 1);
    auto two = [&](TokKind k) { pos_ += 2; return make(k, start); };
    auto one = [&](TokKind k) { pos_ += 1; return make(k, start); };
    switch (c) {
      case '(': return one(TokKind::LParen);
      case ')': return one(TokKind::RParen);
      case '{': return one(TokKind::LBrace);
      case '}': return one(TokKind::RBrace);
      case '[': return one(TokKind::LBracket);
      case ']': return one(TokKind::RBracket);
      case ',': return one(TokKind::Comma);
      // Two-byte operators are chosen by looking one byte ahead, e.g. `..`, `::`, `||`, `=~`,
      // `<>`, `<=`, `>=`, `+=`.
      case '.': return n == '.' ? two(TokKind::DotDot) : one(TokKind::Dot);
      case ':': return n == ':' ? two(TokKind::ColonColon) : one(TokKind::Colon);
      case ';': return one(TokKind::Semicolon);
      case '|': return n == '|' ? two(TokKind::PipePipe) : one(TokKind::Pipe);
      case '&': return one(TokKind::Amp);
      case '!': return one(TokKind::Bang);
      case '%': return one(TokKind::Percent);
      case '=': return n == '~' ? two(TokKind::RegexMatch) : one(TokKind::Eq);
      case '<':
        if (n == '>') return two(TokKind::Ne);
        if (n == '=') return two(TokKind::Le);
        return one(TokKind::Lt);
      case '>': return n == '=' ? two(TokKind::Ge) : one(TokKind::Gt);
      case '+': return n == '=' ? two(TokKind::PlusEq) : one(TokKind::Plus);
      case '-': return one(TokKind::Minus);
      case '*': return one(TokKind::Star);
      case '/': return one(TokKind::Slash);
      case '^': return one(TokKind::Caret);
      default: break;
    }
    // A stray byte; a whole (valid) multi-byte character stays one token.
    char32_t cp = 0;
    // A valid multi-byte character is consumed whole; an invalid lead byte is consumed alone.
    const std::size_t len = c >= 0x80 ? qn_core::utf8::decode(s_, pos_, cp) : 1;
    pos_ += len == 0 ? 1 : len;
    return make(TokKind::Error, start);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Only `text` is upper-cased, and only for ASCII, so `upper` must already be upper-case; "Match"
// against "MATCH" is true.
bool word_is(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool is_keyword(std::string_view word) {
  // Words longer than 12 bytes skip the scan; the longest entry, "DESCENDING", has 10.
  if (word.size() > 12) return false;
  return std::any_of(std::begin(kKeywords), std::end(kKeywords),
                     [&](std::string_view k) { return word_is(word, k); });
}

std::vector<Token> lex(std::string_view text) { return Lexer(text).run(); }

// `erase_if` keeps the remaining tokens in their order.
std::vector<Token> lex_significant(std::string_view text) {
  auto all = lex(text);
  std::erase_if(all, [](const Token& t) { return is_trivia(t.kind); });
  return all;
}

}  // namespace qn_cypher::syntax
