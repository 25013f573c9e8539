/*
 * Lifts `CALL { }` subqueries out of a range of statement text, so the text around them can be
 * parsed on its own. `extract` lexes the masked range and finds each `CALL`, its optional `( ...
 * )` import list and its balanced `{ }`. It parses the body through `adapter::parse_range_at` one
 * level deeper, then overwrites the whole subquery with a numbered placeholder padded by spaces.
 * `mask` yields range text that keeps the original offsets, `body_budget` shrinks the parser's
 * limits per level, and `first_invalid_utf8` checks each rewritten text.
 */
#include "qn-cypher/parse/subq.h"

#include <fmt/format.h>

#include <algorithm>

#include "qn-core/utf8.h"
#include "qn-cypher/syntax/lexer.h"

namespace qn_cypher::parse::subq {
namespace {

using syntax::Token;
using syntax::TokKind;
using span::Span;

bool is_ident(const Token& t) { return t.kind == TokKind::Ident || t.kind == TokKind::QuotedIdent; }

bool is_keyword(const Token& t, std::string_view text, std::string_view upper) {
  return t.kind == TokKind::Keyword && syntax::word_is(t.text(text), upper);
}

ast::Name name_of(const Token& t, std::string_view text) {
  std::string_view s = t.text(text);
  ast::Name n;
  n.span = Span{t.start, t.end};
  // A backquoted identifier loses its outer backquotes and keeps one of each doubled pair: ``
  // `a``b` `` gives `` a`b `` with `quoted` set.
  if (t.kind == TokKind::QuotedIdent) {
    n.quoted = true;
    s = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
      n.text.push_back(s[i]);
      if (s[i] == '`') ++i;
    }
  } else {
    n.text = std::string(s);
  }
  return n;
}

// A `WITH` at the start of the body that only passes variables on becomes the import list.
std::vector<ast::Name> leading_imports(ast::Query& body, std::string_view text) {
  std::vector<ast::Name> names;
  // Only the first single query of the body is looked at.
  auto& clauses = body.singles.front().clauses;
  if (clauses.empty()) return names;
  const auto* with = std::get_if<ast::Clause::With>(&clauses.front());
  // A `WHERE`, any projection modifier or an empty item list means the `WITH` does more than pass
  // variables on, so it stays and gives no imports.
  if (!with || with->where) return names;
  const ast::Projection& p = with->projection;
  if (p.distinct || p.star || !p.order_by.empty() || p.skip || p.limit || p.items.empty()) return names;
  for (const ast::ProjItem& item : p.items) {
    const auto* var = std::get_if<ast::ExprKind::Variable>(&item.expression.kind);
    // One aliased or non-variable item, as in `WITH a, b AS c`, keeps the whole clause and gives
    // no imports at all.
    if (item.alias || !var) return {};
    const Span sp = item.expression.span;
    // Whether the name was backquoted is read from the original text at the item's start.
    const bool quoted = sp.start < text.size() && text[sp.start] == '`';
    names.push_back(ast::Name{var->name, sp, quoted});
  }
  // Removed only after every item proved a plain variable, so the body does not also keep it as a
  // projection.
  clauses.erase(clauses.begin());
  return names;
}

}  // namespace

syntax::Budget body_budget(unsigned level) {
  constexpr unsigned kFloor = 32;
  // Caps the shift at 31 so the shift amount stays below 32.
  const unsigned shift = std::min(level, 31u);
  // Each level halves the height left, but never below 32: level 0 leaves all of `kMaxHeight`,
  // level 1 half, level 2 a quarter; the budget records the used part, `kMaxHeight` minus what is
  // left.
  const unsigned limit = std::max(syntax::kMaxHeight >> shift, kFloor);
  return syntax::Budget{level, syntax::kMaxHeight - std::min(limit, syntax::kMaxHeight)};
}

std::optional<std::uint64_t> first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = qn_core::utf8::sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string mask(std::string_view text, std::uint64_t start, std::uint64_t end) {
  std::string out(text);
  // The whole range returns the copy as it is, without the UTF-8 repair below.
  if (start == 0 && end >= text.size()) return out;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i < start || i >= end) out[i] = ' ';
  // A character cut by the range edges leaves a broken sequence; each byte that starts no valid
  // sequence becomes a space, one byte per step.
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t n = qn_core::utf8::sequence_length(out, i);
    if (n == 0) {
      out[i++] = ' ';
    } else {
      i += n;
    }
  }
  return out;
}

error::Result<Extracted> extract(std::string_view text, std::string_view masked, unsigned level) {
  const std::vector<Token> toks = syntax::lex_significant(masked);
  Extracted out;
  out.text = std::string(masked);
  const std::size_t n = toks.size();  // the last token is End
  std::size_t i = 0;
  while (i < n) {
    if (!is_keyword(toks[i], masked, "CALL")) {
      ++i;
      continue;
    }
    const Token& call = toks[i];
    std::size_t j = i + 1;
    std::vector<ast::Name> listed;
    bool ok = true;
    // An optional `( a, b )` list may hold only identifiers and commas; any other token makes this
    // `CALL` no subquery, and the scan moves on by one token.
    if (toks[j].kind == TokKind::LParen) {
      ++j;
      while (j < n && toks[j].kind != TokKind::RParen) {
        if (is_ident(toks[j])) listed.push_back(name_of(toks[j], masked));
        else if (toks[j].kind != TokKind::Comma) ok = false;
        if (!ok || toks[j].kind == TokKind::End) break;
        ++j;
      }
      // The list must end at `)`; reaching End first fails it.
      ok = ok && j < n && toks[j].kind == TokKind::RParen;
      ++j;
    }
    // A `CALL` with no `{` after it, such as a procedure call, is left as it is.
    if (!ok || j >= n || toks[j].kind != TokKind::LBrace) {
      ++i;
      continue;
    }
    const Token& open = toks[j];
    std::size_t close = j;
    // Counts braces from the opening one; the matching `}` is where the balance returns to zero.
    for (int balance = 0; close < n; ++close) {
      if (toks[close].kind == TokKind::LBrace) ++balance;
      else if (toks[close].kind == TokKind::RBrace && --balance == 0) break;
    }
    if (close >= n) return std::unexpected(CypherError::syntax("unclosed delimiter `{`", Span{open.start, open.end}));
    const Token& shut = toks[close];
    if (close + 2 < n && is_keyword(toks[close + 1], masked, "IN") &&
        syntax::word_is(toks[close + 2].text(masked), "TRANSACTIONS")) {
      return std::unexpected(CypherError::unsupported(
          "CALL { } IN TRANSACTIONS", Span{toks[close + 1].start, toks[close + 2].end}));
    }
    // With `kMaxSubqueryDepth` 8, a body at level 8 is still parsed and one at level 9 is refused.
    if (level + 1 > kMaxSubqueryDepth)
      return std::unexpected(CypherError::syntax("subqueries nest too deeply", Span{call.start, shut.end}));
    // The body is parsed from the unmasked `text` between the braces, so its spans are offsets
    // into the whole text.
    auto body = adapter::parse_range_at(text, open.end, shut.start, level + 1);
    if (!body) return std::unexpected(std::move(body).error());
    // A non-empty `CALL (a, b)` list wins; `CALL () { }` and a bare `CALL { }` fall back to a
    // leading `WITH`.
    std::vector<ast::Name> imports = listed.empty() ? leading_imports(*body, text) : std::move(listed);
    // N is the index the body gets in `subs`, so placeholder N names `subs[N]`.
    const std::string placeholder = fmt::format("CALL __qn_sq{}()", out.subs.size());
    // The placeholder must fit in the subquery's bytes: `CALL __qn_sq0()` is 15 bytes, so the
    // 7-byte `CALL {}` is refused.
    if (shut.end - call.start < placeholder.size())
      return std::unexpected(CypherError::syntax("subquery too short", Span{call.start, shut.end}));
    // Blanks the subquery, then writes the placeholder over its start, so the text keeps its
    // length and later offsets stay put.
    for (std::uint64_t k = call.start; k < shut.end; ++k) out.text[k] = ' ';
    out.text.replace(call.start, placeholder.size(), placeholder);
    out.subs.push_back(adapter::Sub{std::move(*body), std::move(imports), Span{call.start, shut.end}});
    // Scanning resumes after the closing brace; the body's own subqueries were handled when it was
    // parsed.
    i = close + 1;
  }
  // Fails, at offset 0, if the rewritten text is not valid UTF-8.
  if (first_invalid_utf8(out.text))
    return std::unexpected(CypherError::syntax("subquery extraction broke UTF-8", Span{0, 0}));
  return out;
}

}  // namespace qn_cypher::parse::subq
