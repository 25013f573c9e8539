/*
 * Turns SPARQL text into tokens, one per call of next. next skips whitespace and # comments, then
 * chooses a token kind from the first character in a fixed order: strings, IRIs, variables, blank
 * node labels, language tags, numbers, prefixed names and keywords, then punctuation. Token bounds
 * and error positions are byte offsets into the text, while character classes are tested on
 * decoded UTF-8 code points. A token that fails leaves pos_ at its start, after the skipped space.
 * Strings and IRIs decode their escapes into the token value; prefixed names keep %hh as written.
 */
#include "qn-sparql/syntax/lexer.h"

#include <array>

#include "qn-core/shown.h"
#include "qn-core/utf8.h"

namespace qn_sparql::syntax {

namespace {

std::unexpected<SyntaxError> fail(std::size_t at, std::string msg) {
  return std::unexpected(SyntaxError{at, false, std::move(msg)});
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Each test is a range comparison, so the -1 that decode_utf8 returns for bad UTF-8 matches no
// class here or in the helpers below.
bool pn_chars_base(long c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
bool pn_chars_u(long c) { return pn_chars_base(c) || c == '_'; }
bool pn_chars(long c) {
  return pn_chars_u(c) || c == '-' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}
// Like pn_chars but without '-', so `?a-b` lexes as the variable a followed by more tokens.
bool varname_char(long c) {
  return pn_chars_u(c) || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// The characters that may follow a backslash in a local name; any other escape there is an error.
constexpr std::string_view kLocalEscapes = "_~.-!$&'()*+,;=/?#@%";

// Longest first, so that "<<(" wins over "<<" and "<".
constexpr std::array<std::string_view, 36> kPuncts = {
    "<<(", ")>>", "<<", ">>", "{|", "|}", "^^", "&&", "||", "!=", "<=", ">=", "{", "}", "(", ")", "[", "]",
    ".", ",", ";", "*", "+", "-", "/", "=", "<", ">", "!", "^", "|", "?", "~", "$", "@", ":"};

}  // namespace

// Folds only ASCII lowercase letters of the token to uppercase before comparing, so `kw` must be
// written in uppercase: "select" matches "SELECT", but a lowercase `kw` never matches a letter.
bool Token::is_keyword(std::string_view kw) const {
  if (kind != TokenKind::Word || value.size() != kw.size()) return false;
  for (std::size_t i = 0; i < kw.size(); ++i) {
    char c = value[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kw[i]) return false;
  }
  return true;
}

// On an invalid sequence returns -1 with `len` set to 1, so a caller can still step past one byte;
// otherwise the code point and its byte length.
long decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) {
  char32_t cp = 0;
  const std::size_t n = qn_core::utf8::decode(s, pos, cp);
  len = n == 0 ? 1 : n;
  return n == 0 ? -1 : static_cast<long>(cp);
}

void append_utf8(std::string& out, unsigned long cp) { qn_core::utf8::append(out, static_cast<char32_t>(cp)); }

namespace {

// Reads \uXXXX or \UXXXXXXXX at `pos` (pointing at the backslash); appends the character.
std::expected<void, SyntaxError> read_uchar(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t digits = text[pos + 1] == 'u' ? 4 : 8;
  if (pos + 2 + digits > text.size()) return fail(pos, "incomplete character escape");
  unsigned long cp = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = text[pos + 2 + i];
    if (!is_hex(c)) return fail(pos, "malformed character escape");
    // OR-ing 0x20 lowercases an ASCII hex letter, so 'A' and 'a' both give 10.
    cp = cp * 16 + static_cast<unsigned long>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  // Surrogates and values beyond the Unicode range are rejected, for example \U00110000.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(pos, "character escape is not a Unicode scalar value");
  append_utf8(out, cp);
  pos += 2 + digits;
  return {};
}

}  // namespace

// A comment runs up to the newline, which the next pass then consumes as whitespace; '#' inside a
// string or IRI never gets here because those tokens are consumed whole.
void Lexer::skip_space() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '#') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

std::expected<Token, SyntaxError> Lexer::next() {
  skip_space();
  std::size_t start = pos_;
  // At the end of the text every call returns an End token spanning the end position.
  if (pos_ >= text_.size()) return Token{TokenKind::End, start, start, {}, {}, false};
  char c = text_[pos_];

  if (c == '"' || c == '\'') return string_token(start);
  // "<<" is left for the punctuation table. If iri_token meets a character an IRI cannot hold, `<`
  // is not an IRI and falls through to be the less-than operator, as in `?a < ?b`; an escape error
  // still fails at once.
  if (c == '<' && !text_.substr(pos_).starts_with("<<")) {
    bool is_iri = false;
    auto t = iri_token(start, is_iri);
    if (!t || is_iri) return t;
  }
  if (c == '?' || c == '$') {
    std::size_t len = 0;
    // A '?' or '$' without a following name character falls through to punctuation, which is how
    // the `?` path modifier lexes; the Var value holds the name without its sigil.
    if (pos_ + 1 < text_.size() && varname_char(decode_utf8(text_, pos_ + 1, len))) {
      std::size_t p = pos_ + 1;
      while (p < text_.size()) {
        long cp = decode_utf8(text_, p, len);
        if (cp < 0 || !varname_char(cp)) break;
        p += len;
      }
      Token t{TokenKind::Var, start, p, std::string(text_.substr(start + 1, p - start - 1)), {}, false};
      pos_ = p;
      return t;
    }
  }
  // Dots may appear inside a label, but `last_good` stops before a trailing run of them: "_:b1."
  // gives the label "b1" and leaves "." to end the triple.
  if (c == '_' && pos_ + 1 < text_.size() && text_[pos_ + 1] == ':') {
    std::size_t p = pos_ + 2, len = 0;
    long first = p < text_.size() ? decode_utf8(text_, p, len) : -1;
    if (first < 0 || !(pn_chars_u(first) || (first >= '0' && first <= '9')))
      return fail(start, "malformed blank node label");
    p += len;
    std::size_t last_good = p;
    while (p < text_.size()) {
      long cp = decode_utf8(text_, p, len);
      if (cp < 0 || !(pn_chars(cp) || cp == '.')) break;
      p += len;
      if (cp != '.') last_good = p;
    }
    pos_ = last_good;
    return Token{TokenKind::BlankLabel, start, pos_, std::string(text_.substr(start + 2, pos_ - start - 2)), {}, false};
  }
  // Letters, then '-'-joined subtags of letters and digits, then an optional "--ltr" or "--rtl"
  // direction kept in the value: "@en-US--rtl" gives "en-US--rtl". A tag needs at least one
  // letter, so "@1" fails.
  if (c == '@') {
    std::size_t p = pos_ + 1;
    while (p < text_.size() && is_ascii_alpha(text_[p])) ++p;
    if (p == pos_ + 1) return fail(start, "malformed language tag");
    while (p + 1 < text_.size() && text_[p] == '-' && (is_ascii_alpha(text_[p + 1]) || is_digit(text_[p + 1]))) {
      ++p;
      while (p < text_.size() && (is_ascii_alpha(text_[p]) || is_digit(text_[p]))) ++p;
    }
    if (text_.substr(p).starts_with("--")) {
      std::size_t q = p + 2;
      while (q < text_.size() && is_ascii_alpha(text_[q])) ++q;
      auto dir = text_.substr(p + 2, q - p - 2);
      if (dir != "ltr" && dir != "rtl") return fail(p, "base direction must be `ltr` or `rtl`");
      p = q;
    }
    pos_ = p;
    return Token{TokenKind::LangTag, start, p, std::string(text_.substr(start + 1, p - start - 1)), {}, false};
  }
  if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) return number_token(start);
  // A sign directly before a digit, or before '.' and a digit, is read as part of the number: "-1"
  // and "+.5" are single tokens.
  if ((c == '+' || c == '-') && pos_ + 1 < text_.size() &&
      (is_digit(text_[pos_ + 1]) ||
       (text_[pos_ + 1] == '.' && pos_ + 2 < text_.size() && is_digit(text_[pos_ + 2])))) {
    return number_token(start);
  }
  {
    std::size_t len = 0;
    // Bad UTF-8 is reported here, before punctuation matching; ':' starts a prefixed name whose
    // prefix is empty.
    long cp = decode_utf8(text_, pos_, len);
    if (cp < 0) return fail(start, "invalid UTF-8");
    if (pn_chars_base(cp) || c == ':') return name_token(start);
  }
  // The first entry that matches wins, and the table is ordered longest first.
  for (auto p : kPuncts) {
    if (text_.substr(pos_).starts_with(p)) {
      pos_ += p.size();
      return Token{TokenKind::Punct, start, pos_, std::string(p), {}, false};
    }
  }
  // The message quotes the whole offending character, all of its UTF-8 bytes.
  std::size_t len = 0;
  decode_utf8(text_, pos_, len);
  return fail(start, "unexpected character `" + std::string(text_.substr(pos_, len)) + "`");
}

// Three opening quotes select the long form, which may span lines; the short form rejects a raw
// line break. The token value is the decoded content, and the last field records the long form.
std::expected<Token, SyntaxError> Lexer::string_token(std::size_t start) {
  char q = text_[start];
  bool long_form = text_.substr(start).starts_with(std::string(3, q));
  std::size_t p = start + (long_form ? 3 : 1);
  std::string out;
  while (true) {
    if (p >= text_.size()) return fail(start, "unterminated string");
    char c = text_[p];
    if (long_form) {
      // For the text `"""a""""` the closing run is four quotes, so one quote joins the content and
      // the value is `a"`.
      if (text_.substr(p).starts_with(std::string(3, q))) {
        // A closing run may be longer than three quotes: the extra ones belong to the content.
        std::size_t run = 3;
        while (p + run < text_.size() && text_[p + run] == q) ++run;
        out.append(run - 3, q);
        p += run;
        break;
      }
    } else {
      if (c == q) {
        ++p;
        break;
      }
      if (c == '\n' || c == '\r') return fail(p, "line break in a string");
    }
    // The closing test comes first, so an escaped quote is reached only at a backslash; the escape
    // consumes both characters and cannot end the string.
    if (c == '\\') {
      if (p + 1 >= text_.size()) return fail(start, "unterminated string");
      char e = text_[p + 1];
      if (e == 'u' || e == 'U') {
        auto r = read_uchar(text_, p, out);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      switch (e) {
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'f': out += '\f'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        default: return fail(p, "unknown escape `\\" + std::string(1, e) + "` in a string");
      }
      p += 2;
      continue;
    }
    // Raw content must be valid UTF-8 and is copied byte for byte.
    std::size_t len = 0;
    if (decode_utf8(text_, p, len) < 0) return fail(p, "invalid UTF-8");
    out.append(text_.substr(p, len));
    p += len;
  }
  pos_ = p;
  Token t{TokenKind::String, start, p, std::move(out), {}, long_form};
  return t;
}

// Returns a message only when the text at `start` is '<' with a '>' before any newline and holds a
// space, a control character or one of the listed characters between them; only the first such
// character is named, so "<a b>" reports a space. Every other text gives nullopt.
std::optional<std::string> broken_iri(std::string_view text, std::size_t start) {
  if (start >= text.size() || text[start] != '<') return std::nullopt;
  const std::size_t close = text.find_first_of(">\n", start + 1);
  if (close == std::string_view::npos || text[close] != '>') return std::nullopt;
  const std::string_view written = text.substr(start, close + 1 - start);
  for (std::size_t p = start + 1; p < close; ++p) {
    auto c = static_cast<unsigned char>(text[p]);
    std::string why;
    if (c == ' ') why = "a space";
    else if (c < 0x20) why = "a control character";
    else if (std::string_view("<\"{}|^`").find(char(c)) != std::string_view::npos) why = "`" + std::string(1, char(c)) + "`";
    else continue;
    return qn_core::shown::between(written) + " is not an IRI: it holds " + why;
  }
  return std::nullopt;
}

std::expected<Token, SyntaxError> Lexer::iri_token(std::size_t start, bool& is_iri) {
  std::size_t p = start + 1;
  std::string out;
  while (p < text_.size()) {
    auto c = static_cast<unsigned char>(text_[p]);
    if (c == '>') {
      is_iri = true;
      pos_ = p + 1;
      return Token{TokenKind::Iri, start, pos_, std::move(out), {}, false};
    }
    if (c <= 0x20 || c == '<' || c == '"' || c == '{' || c == '}' || c == '|' || c == '^' || c == '`') break;
    if (c == '\\') {
      if (p + 1 < text_.size() && (text_[p + 1] == 'u' || text_[p + 1] == 'U')) {
        std::string decoded;
        auto r = read_uchar(text_, p, decoded);
        if (!r) return std::unexpected(r.error());
        auto d = static_cast<unsigned char>(decoded[0]);
        if (decoded.size() == 1 && (d <= 0x20 || std::string_view("<>\"{}|^`\\").find(static_cast<char>(d)) !=
                                                     std::string_view::npos)) {
          return fail(start, "character escape of a character not allowed in an IRI");
        }
        out += decoded;
        continue;
      }
      break;
    }
    std::size_t len = 0;
    if (decode_utf8(text_, p, len) < 0) return fail(p, "invalid UTF-8");
    out.append(text_.substr(p, len));
    p += len;
  }
  is_iri = false;  // not an IRI: `<` is an operator here
  return Token{};
}

// The value is the text as written, sign included. "12" is an Integer, "1.5" a Decimal, ".5e3",
// "1e3" and "1.e5" are Doubles, and "1." is the Integer 1 with the dot left for the next token.
std::expected<Token, SyntaxError> Lexer::number_token(std::size_t start) {
  std::size_t p = start;
  if (text_[p] == '+' || text_[p] == '-') ++p;
  TokenKind kind = TokenKind::Integer;
  while (p < text_.size() && is_digit(text_[p])) ++p;
  // Returns the end of a valid exponent at `at`, or 0 when there is none; a real end is always
  // past the 'e' and a digit, so 0 cannot be mistaken for one.
  auto exponent_at = [&](std::size_t at) {
    if (at >= text_.size() || (text_[at] != 'e' && text_[at] != 'E')) return std::size_t{0};
    std::size_t q = at + 1;
    if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
    if (q >= text_.size() || !is_digit(text_[q])) return std::size_t{0};
    while (q < text_.size() && is_digit(text_[q])) ++q;
    return q;
  };
  if (p < text_.size() && text_[p] == '.') {
    std::size_t q = p + 1;
    while (q < text_.size() && is_digit(text_[q])) ++q;
    if (std::size_t e = exponent_at(q)) {
      p = e, kind = TokenKind::Double;
    } else if (q > p + 1) {
      p = q, kind = TokenKind::Decimal;
    }
    // otherwise the dot ends a triple: "1." is the integer 1 and "."
  } else if (std::size_t e = exponent_at(p)) {
    p = e, kind = TokenKind::Double;
  }
  pos_ = p;
  return Token{kind, start, p, std::string(text_.substr(start, p - start)), {}, false};
}

// The first character may be PN_CHARS_U, ':' or a digit, and later ones PN_CHARS, '.' or ':'.
// `good_end` and `good_len` mark the last point not ending in a raw dot, so "ex:a.b." yields "a.b"
// and leaves the final dot. An escaped dot counts as good, and an empty local name is allowed.
std::expected<std::string, SyntaxError> Lexer::local_name(std::size_t& pos) {
  // PN_LOCAL: %hh stays as written, a backslash escape gives the character.
  std::string out;
  std::size_t p = pos;
  std::size_t good_end = p;
  std::size_t good_len = 0;
  bool first = true;
  while (p < text_.size()) {
    char c = text_[p];
    if (c == '%') {
      if (p + 2 >= text_.size() || !is_hex(text_[p + 1]) || !is_hex(text_[p + 2]))
        return fail(p, "malformed percent escape in a prefixed name");
      out.append(text_.substr(p, 3));
      p += 3;
    } else if (c == '\\') {
      if (p + 1 >= text_.size() || kLocalEscapes.find(text_[p + 1]) == std::string_view::npos)
        return fail(p, "malformed escape in a prefixed name");
      out += text_[p + 1];
      p += 2;
    } else {
      std::size_t len = 0;
      long cp = decode_utf8(text_, p, len);
      if (cp < 0) break;
      bool ok = first ? (pn_chars_u(cp) || cp == ':' || (cp >= '0' && cp <= '9')) : (pn_chars(cp) || cp == '.' || cp == ':');
      if (!ok) break;
      out.append(text_.substr(p, len));
      p += len;
      // A raw dot is appended but does not move the good mark, so it is kept only if more name
      // characters follow.
      if (cp == '.') {
        first = false;
        continue;
      }
    }
    first = false;
    good_end = p;
    good_len = out.size();
  }
  // A local name never ends with ".": a trailing dot ends the triple.
  out.resize(good_len);
  pos = good_end;
  return out;
}

// When the candidate prefix is followed by ':', the token is a PName whose value is the local name
// and whose second string is the prefix. Otherwise the text is rescanned as an ASCII word of
// letters, digits and '_' such as "SELECT" or "a", so a non-ASCII letter not followed by ':'
// fails.
std::expected<Token, SyntaxError> Lexer::name_token(std::size_t start) {
  // PN_PREFIX candidate: PN_CHARS_BASE ((PN_CHARS | '.')* PN_CHARS)?
  std::size_t p = start, len = 0;
  std::size_t prefix_end = start;
  if (text_[p] != ':') {
    decode_utf8(text_, p, len);
    p += len;
    prefix_end = p;
    while (p < text_.size()) {
      long cp = decode_utf8(text_, p, len);
      if (cp < 0 || !(pn_chars(cp) || cp == '.')) break;
      p += len;
      // As with blank labels, the prefix may hold dots but cannot end with one.
      if (cp != '.') prefix_end = p;
    }
  }
  if (prefix_end < text_.size() && text_[prefix_end] == ':') {
    std::size_t q = prefix_end + 1;
    auto local = local_name(q);
    if (!local) return std::unexpected(local.error());
    pos_ = q;
    return Token{TokenKind::PName, start, q, std::move(*local), std::string(text_.substr(start, prefix_end - start)),
                 false};
  }
  p = start;
  while (p < text_.size() && (is_ascii_alpha(text_[p]) || is_digit(text_[p]) || text_[p] == '_')) ++p;
  if (p == start) return fail(start, "unexpected character");
  pos_ = p;
  return Token{TokenKind::Word, start, p, std::string(text_.substr(start, p - start)), {}, false};
}

}  // namespace qn_sparql::syntax
