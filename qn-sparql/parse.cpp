/*
 * Turns SPARQL request text into a parsed query or update and, when both grammars fail, into one
 * Parse error whose position and message are refined by scanning the raw text. `parse` tries the
 * query grammar, then the update grammar on a second parser from `parser`, and lets
 * `first_keyword` choose whose error is reported. The text scanners share `skip_span`, so strings,
 * comments and closed IRIs are stepped over the same way everywhere. Positions move between byte
 * offsets and line/column pairs through `line_col` and `offset_of`, which count a UTF-8 character
 * as one column by skipping continuation bytes.
 */
#include "qn-sparql/parse.h"

#include <algorithm>
#include <array>

#include "qn-core/shown.h"
#include "qn-sparql/syntax/lexer.h"

namespace qn_sparql::parse {

namespace {

namespace err = qn_core::error;

// Compared against the upper-cased result of `first_keyword`: a match reports the update parser's
// error, and anything else (SELECT, ASK, no word at all) reports the query parser's error.
constexpr std::array<std::string_view, 10> kUpdateKeywords = {"ADD",   "LOAD",   "DROP",   "MOVE",   "COPY",
                                                              "WITH",  "CLEAR",  "INSERT", "DELETE", "CREATE"};

// Covers tab through carriage return, the ASCII space and the non-ASCII space and separator code
// points listed here.
bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters change, so the bytes of multibyte UTF-8 characters pass through untouched.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Offset of the first byte after leading white space.
std::size_t skip_leading_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t len = 0;
    // `len` receives the byte length of the decoded character, so `pos` always lands on a
    // character boundary.
    long cp = syntax::decode_utf8(s, pos, len);
    if (!is_white_space(cp)) break;
    pos += len;
  }
  return pos;
}

// Length of the text once trailing white space is dropped.
std::size_t trim_trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back over one UTF-8 character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    // Example: "ab" followed by U+00A0 (bytes C2 A0): `start` steps from 3 back to 2, U+00A0 is
    // white space so `end` becomes 2; then 'b' stops the loop and 2 is returned.
    long cp = syntax::decode_utf8(s, start, len);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return end;
}

// The skipping rules shared by the scanners: steps over a string, a comment or an IRI starting
// at `pos` and returns the offset after it; returns `pos` when none starts there. A comment
// without a line feed ends the scan (returns the text length).
std::size_t skip_span(std::string_view s, std::size_t pos) {
  // Callers only pass `pos < s.size()`.
  char c = s[pos];
  if (c == '"' || c == '\'') {
    std::size_t p = pos + 1;
    while (p < s.size()) {
      // A backslash skips the next byte, so an escaped quote does not close the string; a trailing
      // backslash pushes `p` past the end and the unterminated string runs to the text's end.
      if (s[p] == '\\') {
        p += 2;
        continue;
      }
      if (s[p] == c) return p + 1;
      ++p;
    }
    return s.size();
  }
  if (c == '#') {
    auto nl = s.find('\n', pos);
    return nl == std::string_view::npos ? s.size() : nl + 1;
  }
  // Only a `<` closed by `>` before any tab, line feed or space counts as an IRI; in `?x < 3` no
  // span is skipped and the `<` is scanned as an ordinary byte.
  if (c == '<') {
    std::size_t p = pos + 1;
    while (p < s.size() && s[p] != '\t' && s[p] != '\n' && s[p] != ' ' && s[p] != '>') ++p;
    if (p < s.size() && s[p] == '>') return p + 1;
    return pos;
  }
  return pos;
}

// Parses unsigned decimal digits with an optional leading "+"; none on anything else or overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // This tests `v * 10 + d > UINT64_MAX` without overflowing: "18446744073709551615" parses,
    // while "18446744073709551616" fails at its last digit.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// The presets are declared first and the env's prefixes after them, in the env's order.
Result<syntax::Parser> parser(const PrefixEnv& env) {
  syntax::Parser p;
  const std::pair<std::string_view, std::string_view> presets[] = {
      {"rdf", syntax::kRdfNs}, {"rdfs", syntax::kRdfsNs}, {"xsd", syntax::kXsdNs},
      {"sys", "urn:quarnel:sys:"}, {"qn", "urn:quarnel:qn:"}, {"v", env.vocab_namespace}};
  auto declare = [&](std::string_view name, std::string_view ns) -> Result<void> {
    auto r = p.declare_prefix(name, ns);
    if (!r) {
      // The parser's own message is kept and prefixed with the offending prefix name; the error
      // carries no position.
      return qn_core::fail(
          err::Parse{err::Language::Sparql, std::nullopt, "invalid IRI for prefix `" + std::string(name) + "`: " + r.error()});
    }
    return {};
  };
  for (const auto& [name, ns] : presets) QN_TRY(declare(name, ns));
  for (const auto& [name, ns] : env.prefixes) QN_TRY(declare(name, ns));
  return p;
}

Result<Parsed> parse(std::string_view text, const PrefixEnv& env) {
  QN_TRY_ASSIGN(syntax::Parser p, parser(env));
  auto q = p.parse_query(text);
  if (q) return Parsed{syntax::Box<syntax::Query>(std::move(*q))};
  QN_TRY_ASSIGN(syntax::Parser fresh, parser(env));
  auto u = fresh.parse_update(text);
  if (u) return Parsed{std::move(*u)};
  // Example: text starting "INSERT DATA" reports the update error, and text starting "SELECT" or
  // holding only comments reports the query error.
  auto kw = first_keyword(text);
  bool update_error = kw && std::find(kUpdateKeywords.begin(), kUpdateKeywords.end(), *kw) != kUpdateKeywords.end();
  return qn_core::fail(syntax_error(update_error ? u.error() : q.error(), text, env));
}

// Loops past white space, `#` comments and PREFIX/BASE declarations (each skipped up to its first
// `>`) until a run of ASCII letters is found. Example: "# c\nprefix ex: <urn:x>\n select ?s" gives
// "SELECT"; an unterminated comment, a missing `>` or a non-letter such as `{` gives none.
std::optional<std::string> first_keyword(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    pos = skip_leading_space(text, pos);
    if (pos < text.size() && text[pos] == '#') {
      auto nl = text.find('\n', pos);
      if (nl == std::string_view::npos) return std::nullopt;
      pos = nl + 1;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    if (end == pos) return std::nullopt;
    std::string word = ascii_upper(text.substr(pos, end - pos));
    if (word == "PREFIX" || word == "BASE") {
      auto gt = text.find('>', end);
      if (gt == std::string_view::npos) return std::nullopt;
      pos = gt + 1;
      continue;
    }
    return word;
  }
}

// `depth` counts open braces so a `;` inside a group does not split; a `}` at depth 0 is ignored
// rather than underflowing. Example: `INSERT DATA { <a> <b> "x;y" } ; DROP GRAPH <g>` gives INSERT
// and DROP.
std::vector<std::string> operation_keywords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t depth = 0, op_start = 0, pos = 0;
  auto finish = [&](std::size_t end) {
    if (auto kw = first_keyword(text.substr(op_start, end - op_start))) out.push_back(std::move(*kw));
  };
  while (pos < text.size()) {
    std::size_t after = skip_span(text, pos);
    if (after != pos) {
      pos = after;
      continue;
    }
    char c = text[pos];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      finish(pos);
      op_start = pos + 1;
    }
    ++pos;
  }
  // The last operation is finished here; an empty tail after a final `;` yields no keyword.
  finish(text.size());
  return out;
}

// The first flag is about `+`/`-`, the second about `*`/`/`. Example: `?a - (?b - ?c)` sets
// `additive`, so the result is (false, true).
std::pair<bool, bool> assoc_hints(std::string_view text) {
  bool additive = false, multiplicative = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = skip_span(text, pos);
    if (after != pos) {
      pos = after;
      continue;
    }
    char c = text[pos];
    if (c == '+' || c == '-' || c == '*' || c == '/') {
      // White space between the operator and the parenthesis is skipped, so `- (` counts like
      // `-(`.
      std::size_t next = skip_leading_space(text, pos + 1);
      if (next < text.size() && text[next] == '(') (c == '+' || c == '-' ? additive : multiplicative) = true;
    }
    ++pos;
  }
  return {!additive, !multiplicative};
}

std::optional<std::pair<std::size_t, std::string>> undeclared_prefix(std::string_view text, const PrefixEnv& env) {
  // Mirrors the presets that `parser` declares.
  std::vector<std::string> declared = {"rdf", "rdfs", "xsd", "sys", "qn", "v"};
  for (const auto& [name, ns] : env.prefixes) declared.push_back(name);
  std::optional<std::pair<std::size_t, std::string>> candidate;
  auto is_declared = [&](std::string_view w) { return std::find(declared.begin(), declared.end(), w) != declared.end(); };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = skip_span(text, pos);
    if (after != pos) {
      pos = after;
      continue;
    }
    // Words start with an ASCII letter; any other byte (such as `?` or `_`) is stepped over alone.
    if (!is_ascii_letter(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() &&
           (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '-' || text[end] == '_'))
      ++end;
    if (end < text.size() && text[end] == ':') {
      std::string word(text.substr(pos, end - pos));
      std::string_view before = text.substr(0, trim_trailing_space(text.substr(0, pos)));
      // The word is being declared when the text before it, trailing white space trimmed, ends in
      // PREFIX in any case, as in `prefix ex:`.
      bool declaring = before.size() >= 6 && ascii_upper(before.substr(before.size() - 6)) == "PREFIX";
      if (declaring) {
        declared.push_back(std::move(word));
      } else if (!candidate && !is_declared(word)) {
        candidate.emplace(pos, std::move(word));
      }
    }
    pos = end;
  }
  if (!candidate || is_declared(candidate->second)) return std::nullopt;
  return candidate;
}

Error syntax_error(const syntax::SyntaxError& e, std::string_view text, const PrefixEnv& env) {
  // An IRI reference that holds a space is named as such, whatever its words look like: in
  // <urn:a b> the words before the space would read as an undeclared prefix.
  std::string message = e.message;
  auto broken = e.byte_offset ? syntax::broken_iri(text, *e.byte_offset) : std::nullopt;
  if (broken && !message.ends_with(*broken)) message += ": " + *broken;
  // An undeclared prefix replaces the parser's message and points at the prefix's first use; a
  // broken IRI suppresses this check.
  if (auto undeclared = broken ? std::nullopt : undeclared_prefix(text, env)) {
    auto [line, col] = line_col(text, undeclared->first);
    return err::Parse{err::Language::Sparql, err::Position{line, col},
                      "prefix " + qn_core::shown::between(undeclared->second, "`", ":`") + " not found"};
  }
  std::optional<err::Position> position;
  if (auto span = span_of(e, text)) position = err::Position{span->line, span->column};
  return err::Parse{err::Language::Sparql, position, std::move(message)};
}

// The offset comes from the error's byte offset or, failing that, from a "LINE:COL" read back out
// of the message, where "[_]" plays the part of `expects_any`.
std::optional<Span> span_of(const syntax::SyntaxError& e, std::string_view text) {
  std::size_t offset = 0;
  bool any = false;
  if (e.byte_offset) {
    offset = std::min(*e.byte_offset, text.size());
    any = e.expects_any;
  } else {
    auto lc = display_span(e.message);
    if (!lc) return std::nullopt;
    offset = offset_of(text, lc->first, lc->second);
    any = e.message.find("[_]") != std::string::npos;
  }
  if (any && offset > 0) {
    std::size_t rest = trim_trailing_space(text.substr(0, offset));
    if (rest == 0) {
      offset = 0;
    } else {
      // Steps back to the lead byte of a multibyte character.
      offset = rest - 1;
      while (offset > 0 && is_continuation(text[offset])) --offset;
    }
  }
  auto [line, col] = line_col(text, offset);
  return Span{line, col, offset};
}

// Example: "error at 3:14: unexpected" gives (3, 14); a missing second colon or a non-digit part
// gives none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> display_span(std::string_view message) {
  constexpr std::string_view kHead = "error at ";
  if (message.size() < kHead.size() || !message.starts_with(kHead)) return std::nullopt;
  std::string_view rest = message.substr(kHead.size());
  auto c1 = rest.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto c2 = rest.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto line = parse_unsigned(rest.substr(0, c1));
  auto col = parse_unsigned(rest.substr(c1 + 1, c2 - c1 - 1));
  if (!line || !col) return std::nullopt;
  return std::pair{*line, *col};
}

std::pair<std::uint64_t, std::uint64_t> line_col(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::uint64_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else if (!is_continuation(text[i])) {
      ++col;
    }
  }
  return {line, col};
}

// Line or column 0 acts as 1, since neither loop runs.
std::size_t offset_of(std::string_view text, std::uint64_t line, std::uint64_t column) {
  std::size_t pos = 0;
  for (std::uint64_t l = 1; l < line; ++l) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text.size();
    pos = nl + 1;
  }
  for (std::uint64_t c = 1; c < column; ++c) {
    if (pos >= text.size()) return text.size();
    ++pos;
    while (pos < text.size() && is_continuation(text[pos])) ++pos;
  }
  return pos;
}

}  // namespace qn_sparql::parse
