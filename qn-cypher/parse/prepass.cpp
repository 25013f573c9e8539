/*
 * Finds the dialect's extensions that the Cypher grammar does not know, the `USE` time selectors
 * and the match modes after `MATCH`, records them with byte offsets, and blanks them with spaces.
 * `run_in` lexes the range once through `Scan`, asks `use_positions` where a `USE` may begin, and
 * reads each selector's argument through `time_arg`. A second, separate pass finds match modes.
 * Only after both passes are the recorded spans overwritten, one space per byte, so every recorded
 * offset still points into a text of the same length.
 */
#include "qn-cypher/parse/prepass.h"

#include <algorithm>
#include <charconv>

#include "qn-core/shown.h"
#include "qn-cypher/parse/subq.h"
#include "qn-cypher/syntax/lexer.h"

namespace qn_cypher::parse::prepass {
namespace {

using syntax::Token;
using syntax::TokKind;
using span::Span;

// Holds the significant tokens of one text, End token removed, and answers bounds-checked
// questions about them, so callers may probe indices past the end and simply get false.
class Scan {
 public:
  Scan(std::string_view text) : text_(text), toks_(syntax::lex_significant(text)) {
    toks_.pop_back();  // the End token: positions past the list mean "no token"
  }

  std::size_t size() const { return toks_.size(); }
  const Token& at(std::size_t i) const { return toks_[i]; }
  const std::vector<Token>& tokens() const { return toks_; }

  // A word: a keyword or a plain identifier, never backquoted; compared in upper case.
  bool word(std::size_t i, std::string_view upper) const {
    if (i >= toks_.size()) return false;
    const Token& t = toks_[i];
    return (t.kind == TokKind::Keyword || t.kind == TokKind::Ident) && syntax::word_is(t.text(text_), upper);
  }
  bool keyword(std::size_t i, std::string_view upper) const {
    return i < toks_.size() && toks_[i].kind == TokKind::Keyword && syntax::word_is(toks_[i].text(text_), upper);
  }
  bool kind(std::size_t i, TokKind k) const { return i < toks_.size() && toks_[i].kind == k; }
  bool ident(std::size_t i) const { return kind(i, TokKind::Ident) || kind(i, TokKind::QuotedIdent); }

  // After `WITH a, b` at `with_at`: past the last identifier not followed by a comma, or at the
  // first token after a comma that is no identifier.
  std::size_t after_imports(std::size_t with_at) const {
    // For `WITH a, b MATCH` with `with_at` 0: `a` at 1, comma at 2, `b` at 3, no comma at 4, so it
    // returns 4, the `MATCH`; for `WITH a, 1` it returns 3, the `1`.
    std::size_t p = with_at + 1;
    while (ident(p)) {
      ++p;
      if (!kind(p, TokKind::Comma)) break;
      ++p;
    }
    return p;
  }

 private:
  std::string_view text_;
  std::vector<Token> toks_;
};

CypherError syntax_error(std::string message, const Token& t) {
  return CypherError::syntax(std::move(message), Span{t.start, t.end});
}

std::vector<std::size_t> use_positions(const Scan& s, bool sub_range) {
  // Position 0 is always a candidate: a `USE` may open the range.
  std::vector<std::size_t> pos{0};
  // next_close[i]: the first `)` at or after token i (or the end), found in one backward pass
  // so that many unclosed `CALL (` cannot make the scan quadratic.
  std::vector<std::size_t> next_close(s.size() + 1, s.size());
  // The extra slot at index `s.size()` holds the sentinel `s.size()`, which the last token's
  // lookup reads.
  for (std::size_t i = s.size(); i-- > 0;) next_close[i] = s.kind(i, TokKind::RParen) ? i : next_close[i + 1];
  // In a subquery body, a leading `WITH a, b` import list may come before `USE`.
  if (sub_range && s.keyword(0, "WITH") && s.ident(1)) pos.push_back(s.after_imports(0));
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.keyword(i, "CALL")) {
      std::size_t j = i + 1;
      // Skips a `CALL (a, b)` scope list; with no `)` anywhere after it, `j` lands past the end
      // and the brace test fails.
      if (s.kind(j, TokKind::LParen)) j = next_close[j] + 1;
      if (s.kind(j, TokKind::LBrace)) {
        pos.push_back(j + 1);
        if (s.keyword(j + 1, "WITH") && s.ident(j + 2)) pos.push_back(s.after_imports(j + 1));
      }
    } else if (s.keyword(i, "UNION")) {
      // After `UNION ALL` or `UNION DISTINCT` the candidate lies past the modifier.
      pos.push_back(s.keyword(i + 1, "ALL") || s.keyword(i + 1, "DISTINCT") ? i + 2 : i + 1);
    }
  }
  // Candidates from different rules can coincide; sorting and dropping repeats tries each once, in
  // text order.
  std::sort(pos.begin(), pos.end());
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  return pos;
}

}  // namespace

std::string unquote(std::string_view token_text) {
  std::string out;
  if (token_text.size() < 2) return out;
  const std::string_view body = token_text.substr(1, token_text.size() - 2);
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Example: the token `'a\'b'` has body `a\'b`, which gives `a'b`.
    if (body[i] == '\\') {
      if (++i < body.size()) out.push_back(body[i]);
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

namespace {

// The name of a parameter token without its `$`, a quoted name unquoted.
std::string param_name(std::string_view token) {
  std::string name(token.substr(1));
  // A plain name, or one too short to be quoted, is returned as it stands.
  if (name.size() < 2 || name.front() != '`') return name;
  std::string decoded;
  // The outer backquotes are skipped and each doubled backquote keeps one: `` $`a``b` `` gives ``
  // a`b ``.
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    decoded.push_back(name[i]);
    if (name[i] == '`') ++i;
  }
  return decoded;
}

}  // namespace

error::Result<ast::TimeArg> time_arg(const std::vector<Token>& toks, std::string_view text,
                                     std::size_t& pos, std::string_view selector) {
  // Accepts token lists with or without a trailing End token; `n` counts only real tokens, so End
  // is never read as an argument.
  const std::size_t n = !toks.empty() && toks.back().kind == TokKind::End ? toks.size() - 1 : toks.size();
  // With no token left, the error points at the empty span at the end of the text.
  if (pos >= n)
    return std::unexpected(CypherError::syntax(std::string(selector) + " needs an argument",
                                               Span{text.size(), text.size()}));
  const Token& t = toks[pos];
  const std::string_view tt = t.text(text);
  const Span sp{t.start, t.end};
  // Only decimal integers are read here; another radix falls through to the refusal at the end.
  if (t.kind == TokKind::Integer && t.radix == syntax::IntRadix::Decimal) {
    std::string digits;
    // Underscore separators are dropped first, so `1_000` reads as 1000; a value beyond int64
    // makes `from_chars` fail with "integer out of range".
    for (char c : tt)
      if (c != '_') digits.push_back(c);
    std::int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
      return std::unexpected(CypherError::syntax("integer out of range", sp));
    ++pos;
    return ast::TimeArg{ast::TimeArg::Integer{v}, sp};
  }
  if (t.kind == TokKind::Param) {
    ++pos;
    return ast::TimeArg{ast::TimeArg::Parameter{param_name(tt)}, sp};
  }
  const bool dt = syntax::word_is(tt, "DATETIME");
  // The call form needs exactly four tokens: the word `DATE` or `DATETIME` in any letter case,
  // `(`, one string or parameter, `)`. `pos + 3 < n` keeps all four in range.
  if (t.kind == TokKind::Ident && (dt || syntax::word_is(tt, "DATE")) && pos + 3 < n &&
      toks[pos + 1].kind == TokKind::LParen &&
      (toks[pos + 2].kind == TokKind::String || toks[pos + 2].kind == TokKind::Param) &&
      toks[pos + 3].kind == TokKind::RParen) {
    const Token& inner = toks[pos + 2];
    const Span whole{t.start, toks[pos + 3].end};
    pos += 4;
    if (inner.kind == TokKind::Param) {
      using As = ast::TimeArg::Parameter::As;
      // A parameter inside the call keeps its name and records which of the two calls wrapped it.
      return ast::TimeArg{ast::TimeArg::Parameter{param_name(inner.text(text)), dt ? As::DateTime : As::Date}, whole};
    }
    std::string value = unquote(inner.text(text));
    if (dt) return ast::TimeArg{ast::TimeArg::DateTime{std::move(value)}, whole};
    return ast::TimeArg{ast::TimeArg::Date{std::move(value)}, whole};
  }
  // A negative number is two tokens; show it whole.
  const bool negative = tt == "-" && pos + 1 < n && toks[pos + 1].kind == TokKind::Integer;
  const Span found{t.start, negative ? toks[pos + 1].end : t.end};
  const std::string_view written = text.substr(found.start, found.end - found.start);
  return std::unexpected(CypherError::syntax(ast::time_arg_refused(selector, qn_core::shown::between(written)), found));
}

error::Result<Prepass> run_in(std::string_view text, bool sub_range) {
  const Scan s(text);
  Prepass out;
  std::vector<Span> blanks;
  // Only candidate positions are examined; a `USE` word anywhere else is neither recorded nor
  // blanked here.
  for (std::size_t p : use_positions(s, sub_range)) {
    if (!s.word(p, "USE")) continue;
    const Token& use = s.at(p);
    ast::TimeSel sel;
    std::uint64_t last_end = use.end;
    std::size_t i = p + 1;
    // Selectors may come in any order, each kind at most once: one transaction-time selector (`AS
    // OF` or `HISTORY`) and one `VALID AT`.
    while (i < s.size()) {
      // `AS` must be a keyword, but `OF` may also be a plain identifier.
      if (s.keyword(i, "AS") && s.word(i + 1, "OF")) {
        if (sel.tx) return std::unexpected(syntax_error("two transaction-time selectors in USE", s.at(i)));
        i += 2;
        auto arg = time_arg(s.tokens(), text, i, "AS OF");
        if (!arg) return std::unexpected(std::move(arg).error());
        sel.tx = ast::TxSel{ast::TxSel::AsOf{std::move(*arg)}};
      } else if (s.word(i, "HISTORY")) {
        if (sel.tx) return std::unexpected(syntax_error("two transaction-time selectors in USE", s.at(i)));
        sel.tx = ast::TxSel{ast::TxSel::History{}};
        ++i;
      } else if (s.word(i, "VALID") && s.word(i + 1, "AT")) {
        if (sel.valid) return std::unexpected(syntax_error("two VALID AT selectors in USE", s.at(i)));
        i += 2;
        auto arg = time_arg(s.tokens(), text, i, "VALID AT");
        if (!arg) return std::unexpected(std::move(arg).error());
        sel.valid = std::move(*arg);
      } else {
        break;
      }
      // `i - 1` is the last token consumed, so the part ends at the last selector and not at the
      // token that stopped the loop.
      last_end = s.at(i - 1).end;
    }
    // A `USE` with no selector selects a graph and is refused; the span covers `USE` and the token
    // after it.
    if (!sel.tx && !sel.valid) {
      const std::uint64_t end = p + 1 < s.size() ? s.at(p + 1).end : use.end;
      return std::unexpected(CypherError::unsupported("USE GRAPH", Span{use.start, end}));
    }
    sel.span = Span{use.start, last_end};
    // With no token after the part, the key is the text's length.
    const std::uint64_t key = i < s.size() ? s.at(i).start : text.size();
    out.exts.push_back(ScopeExt{std::move(sel), use.start, key});
    blanks.push_back(Span{use.start, last_end});
  }
  // This pass is independent of the `USE` pass: any `MATCH` keyword in the range may carry a mode.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!s.keyword(i, "MATCH")) continue;
    std::optional<ast::MatchMode> mode;
    if (s.word(i + 1, "REPEATABLE") && s.word(i + 2, "ELEMENTS")) mode = ast::MatchMode::RepeatableElements;
    else if (s.word(i + 1, "DIFFERENT") && s.word(i + 2, "RELATIONSHIPS")) mode = ast::MatchMode::DifferentRelationships;
    if (!mode) continue;
    // An `OPTIONAL MATCH` is keyed by its `OPTIONAL`, so the key is where the clause starts.
    const std::uint64_t key = i > 0 && s.keyword(i - 1, "OPTIONAL") ? s.at(i - 1).start : s.at(i).start;
    out.modes.emplace_back(key, *mode);
    // Only the two mode words are blanked and `MATCH` stays; tokens `i + 1` and `i + 2` exist
    // because `word` matched them.
    blanks.push_back(Span{s.at(i + 1).start, s.at(i + 2).end});
  }
  out.text = std::string(text);
  // Each byte of a recorded span becomes one space, so the text keeps its length and the offsets
  // in `exts` and `modes` still fit it.
  for (const Span& b : blanks)
    for (std::uint64_t k = b.start; k < b.end; ++k) out.text[k] = ' ';
  // Fails, at offset 0, if the blanked text is not valid UTF-8.
  if (subq::first_invalid_utf8(out.text))
    return std::unexpected(CypherError::syntax("extension blanking broke UTF-8 text", Span{0, 0}));
  return out;
}

}  // namespace qn_cypher::parse::prepass
