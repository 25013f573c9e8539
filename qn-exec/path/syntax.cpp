/*
 * Parses the text of a path expression into a PathExpr by recursive descent, one method per
 * grammar rule: alternative calls sequence, sequence calls unary, unary calls element, element
 * calls primary, and primary calls alternative again inside parentheses. Each rule returns a
 * Parsed pairing its expression with its height, and above() fails once a node would stand higher
 * than kMaxPathDepth, while parens_ bounds the nesting of parentheses, so neither the tree nor the
 * recursion grows without bound. Names become IRIs through four fixed prefixes first and the
 * vocabulary source only when a name needs it.
 */
#include "qn-exec/path/syntax.h"

#include <charconv>

#include "qn-core/shown.h"
#include "qn-core/value.h"
#include "qn-core/vocab.h"
#include "qn-ir/display.h"

namespace qn_exec::path::syntax {

using qn_core::Result;
using qn_ir::PathExpr;
using qn_ir::display::kMaxPathDepth;

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Every byte of a multi-byte UTF-8 character counts as a name character, so non-ASCII letters pass
// whole without being decoded.
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool starts_name(char c) { return is_alpha(c) || c == '_' || is_high(c); }
bool continues_name(char c) {
  // The colon continues a name, so a prefixed name such as "ex:knows" is read as one token and
  // split later at its first colon.
  return is_alpha(c) || is_digit(c) || is_high(c) || c == '%' || c == '-' || c == '.' || c == '_' ||
         c == ':';
}

// name() checks these before the vocabulary, so a vocabulary prefix with one of these four names
// is never used.
std::optional<std::string_view> fixed_prefix(std::string_view prefix) {
  if (prefix == "qn") return qn_core::vocab::kQn;
  if (prefix == "sys") return qn_core::vocab::kSys;
  if (prefix == "rdf") return kRdf;
  if (prefix == "xsd") return qn_core::value::kXsd;
  return std::nullopt;
}

}  // namespace

Result<PathExpr> parse(std::string_view text, VocabSource& vocab) {
  return Parser(text, vocab).parse_path();
}

// Lines are counted by '\n' before the offset; the column counts characters, skipping UTF-8
// continuation bytes (10xxxxxx). For the bytes C3 A9 2F ("é/") at offset 2, only byte 0 counts, so
// the '/' is at column 2. An offset past the text is clamped.
qn_core::Error Parser::error_at(std::size_t offset, std::string message) const {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  std::uint64_t column = 1;
  for (std::size_t i = line_start; i < offset && i < text_.size(); ++i)
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
  return qn_core::error::Parse{qn_core::error::Language::Path,
                               qn_core::error::Position{line, column}, std::move(message)};
}

// Takes the whole UTF-8 character at `offset`, its length read from the lead byte, so a message
// never cuts a character in half; a stray continuation byte is taken alone. Callers check at_end
// first.
std::string_view Parser::char_at(std::size_t offset) const {
  auto lead = static_cast<unsigned char>(text_[offset]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text_.substr(offset, len);
}

void Parser::skip_ws() {
  while (!at_end() && is_ws(peek())) ++pos_;
}

qn_core::Error Parser::too_deep(std::size_t offset) const {
  return error_at(offset, "path expression nests deeper than " + std::to_string(kMaxPathDepth) + " levels");
}

// A node stands one above its highest child: children of height 2 give 3. The error points at
// `offset`, where the node's text starts.
Result<std::size_t> Parser::above(std::size_t height, std::size_t offset) const {
  if (height + 1 > kMaxPathDepth) return qn_core::fail(too_deep(offset));
  return height + 1;
}

// path := alternative WS* END
Result<PathExpr> Parser::parse_path() {
  QN_TRY_ASSIGN(auto p, alternative());
  skip_ws();
  // Anything left over, such as an unmatched `)`, is reported as the character found there.
  if (!at_end())
    return qn_core::fail(error_at(pos_, "unexpected `" + std::string(char_at(pos_)) + "`"));
  return std::move(p.expr);
}

// alternative := sequence ("|" sequence)*
Result<Parser::Parsed> Parser::alternative() {
  std::size_t start = pos_;
  QN_TRY_ASSIGN(auto first, sequence());
  skip_ws();
  // A single sequence is returned as is: no one-item alternative node and no extra height.
  if (at_end() || peek() != '|') return first;
  std::vector<PathExpr> items;
  std::size_t height = first.height;
  items.push_back(std::move(first.expr));
  while (true) {
    skip_ws();
    if (at_end() || peek() != '|') break;
    ++pos_;
    QN_TRY_ASSIGN(auto next, sequence());
    height = std::max(height, next.height);
    items.push_back(std::move(next.expr));
  }
  QN_TRY_ASSIGN(auto h, above(height, start));
  return Parsed{PathExpr::alt(std::move(items)), h};
}

// sequence := unary ("/" unary)*
Result<Parser::Parsed> Parser::sequence() {
  std::size_t start = pos_;
  QN_TRY_ASSIGN(auto first, unary());
  skip_ws();
  if (at_end() || peek() != '/') return first;
  std::vector<PathExpr> items;
  std::size_t height = first.height;
  items.push_back(std::move(first.expr));
  while (true) {
    skip_ws();
    if (at_end() || peek() != '/') break;
    ++pos_;
    QN_TRY_ASSIGN(auto next, unary());
    height = std::max(height, next.height);
    items.push_back(std::move(next.expr));
  }
  QN_TRY_ASSIGN(auto h, above(height, start));
  return Parsed{PathExpr::seq(std::move(items)), h};
}

// unary := "^" unary | element
// The carets are counted in a loop, so a long run of them costs no recursion.
Result<Parser::Parsed> Parser::unary() {
  std::vector<std::size_t> carets;
  while (true) {
    skip_ws();
    if (at_end() || peek() != '^') break;
    carets.push_back(pos_);
    // Fails while counting, before element() is parsed, so a long run of carets costs no further
    // work.
    if (carets.size() > kMaxPathDepth) return qn_core::fail(too_deep(pos_));
    ++pos_;
  }
  QN_TRY_ASSIGN(auto p, element());
  // The caret nearest the element wraps first, so "^^a" is inverse(inverse(a)), and each layer's
  // depth error points at its own caret.
  for (auto it = carets.rbegin(); it != carets.rend(); ++it) {
    QN_TRY_ASSIGN(p.height, above(p.height, *it));
    p.expr = PathExpr::inverse_of(std::move(p.expr));
  }
  return p;
}

// element := primary postfix*
Result<Parser::Parsed> Parser::element() {
  QN_TRY_ASSIGN(auto p, primary());
  while (true) {
    skip_ws();
    if (at_end()) break;
    std::size_t op_at = pos_;
    char c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      QN_TRY_ASSIGN(p.height, above(p.height, op_at));
      p.expr = c == '*'   ? PathExpr::zero_or_more(std::move(p.expr))
               : c == '+' ? PathExpr::one_or_more(std::move(p.expr))
                          : PathExpr::zero_or_one(std::move(p.expr));
      continue;
    }
    if (c != '{') break;
    ++pos_;
    QN_TRY_ASSIGN(auto min, number());
    // "{n}" means exactly n, "{n,}" has no maximum, and "{n,m}" reads both.
    std::optional<std::uint32_t> max = min;
    skip_ws();
    if (!at_end() && peek() == ',') {
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == '}') {
        max.reset();
      } else {
        QN_TRY_ASSIGN(max, number());
        skip_ws();
      }
    }
    if (at_end() || peek() != '}') return qn_core::fail(error_at(pos_, "expected `}`"));
    ++pos_;
    // Checked only after the closing brace, with the error placed at the `{`.
    if (max && *max < min)
      return qn_core::fail(error_at(op_at, "repetition maximum below minimum " + std::to_string(min)));
    QN_TRY_ASSIGN(p.height, above(p.height, op_at));
    p.expr = PathExpr::repeat(std::move(p.expr), min, max);
  }
  return p;
}

// A repetition bound: ASCII digits, leading zeros allowed, at most 4294967295.
Result<std::uint32_t> Parser::number() {
  skip_ws();
  std::size_t start = pos_;
  while (!at_end() && is_digit(peek())) ++pos_;
  std::uint32_t n = 0;
  auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, n);
  // from_chars fails beyond 4294967295 with result_out_of_range; no digits at all leaves pos_ at
  // start.
  if (pos_ == start || ec != std::errc() || ptr != text_.data() + pos_)
    return qn_core::fail(error_at(start, "expected a number"));
  return n;
}

// primary := "(" alternative ")" | "<" iri ">" | name
Result<Parser::Parsed> Parser::primary() {
  skip_ws();
  if (at_end()) return qn_core::fail(error_at(pos_, "unexpected end of path"));
  char c = peek();
  if (c == '(') {
    // parens_ counts the parentheses still open, and each one costs a round of recursion through
    // alternative, so this bounds the call depth.
    if (++parens_ > kMaxPathDepth) return qn_core::fail(too_deep(pos_));
    ++pos_;
    QN_TRY_ASSIGN(auto inner, alternative());
    skip_ws();
    if (at_end() || peek() != ')') return qn_core::fail(error_at(pos_, "expected `)`"));
    ++pos_;
    --parens_;
    return inner;
  }
  if (c == '<') return iri();
  if (starts_name(c)) return name();
  return qn_core::fail(
      error_at(pos_, "expected a predicate, found `" + std::string(char_at(pos_)) + "`"));
}

// "<" any text ">": taken unchanged, with no escapes.
Result<Parser::Parsed> Parser::iri() {
  std::size_t open = pos_;
  // The first `>` ends the IRI, so an IRI here cannot contain `>`.
  auto close = text_.find('>', open + 1);
  if (close == std::string_view::npos) return qn_core::fail(error_at(open, "unterminated `<iri>`"));
  pos_ = close + 1;
  return Parsed{PathExpr::iri(text_.substr(open + 1, close - open - 1)), 1};
}

Result<Parser::Parsed> Parser::name() {
  std::size_t start = pos_;
  while (!at_end() && continues_name(peek())) ++pos_;
  std::string_view name = text_.substr(start, pos_ - start);
  auto colon = name.find(':');
  if (colon == std::string_view::npos) {
    // The vocabulary is fetched only here and at 1006, and that fetch may fail; a fixed prefix
    // never fetches it.
    QN_TRY_ASSIGN(const NameResolver* vocab, vocab_.vocab());
    return Parsed{PathExpr::iri(vocab->resolve_bare(name)), 1};
  }
  std::string_view prefix = name.substr(0, colon);
  std::string_view local = name.substr(colon + 1);
  // The local part is appended unchanged, with any `%` or further colons kept as written.
  if (auto ns = fixed_prefix(prefix)) return Parsed{PathExpr::iri(std::string(*ns) + std::string(local)), 1};
  QN_TRY_ASSIGN(const NameResolver* vocab, vocab_.vocab());
  auto ns = vocab->prefix_iri(prefix);
  if (!ns) return qn_core::fail(error_at(start, "unknown prefix " + qn_core::shown::between(prefix)));
  return Parsed{PathExpr::iri(*ns + std::string(local)), 1};
}

}  // namespace qn_exec::path::syntax
