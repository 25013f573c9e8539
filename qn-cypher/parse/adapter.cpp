/*
 * Turns the parser's syntax tree for a Cypher text range into the engine's ast, refusing as
 * unsupported any construct the engine does not handle. parse_range_at first rejects invalid UTF-8
 * at the top level, then masks the range, swaps subqueries for `__qn_sq<n>` placeholders, and runs
 * the prepass. It parses the result and, on failure, lets refusal reword the parser error. The
 * first statement then goes down convert_query, convert_single and convert_clause into the
 * per-clause, pattern, label and projection converters. A Ctx carries the original text, the
 * prepass results keyed by byte offset and the extracted subqueries. take_ext marks scope
 * extensions as used during conversion, and only after it finishes does unattached report
 * leftovers as a misplaced USE.
 */
#include "qn-cypher/parse/adapter.h"

#include <algorithm>
#include <cstdint>

#include "qn-core/shown.h"
#include "qn-cypher/parse/adapter_expr.h"
#include "qn-cypher/parse/subq.h"
#include "qn-cypher/syntax/lexer.h"
#include "qn-cypher/syntax/parser.h"

namespace qn_cypher::parse::adapter {
namespace {

using adapter_expr::convert_expr;
using syntax::TokKind;
using span::Span;

// ASCII-only upper-casing for keyword comparison; non-ASCII bytes are kept, so a keyword written
// with non-ASCII letters never matches.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Syntax errors mean the text is not valid Cypher; refuse marks valid Cypher that this converter
// does not support.
std::unexpected<CypherError> syntax_error(std::string message, Span span) {
  return std::unexpected(CypherError::syntax(std::move(message), span));
}
std::unexpected<CypherError> refuse(std::string message, Span span) {
  return std::unexpected(CypherError::unsupported(std::move(message), span));
}

// Length of the UTF-8 white-space character at `i` (ASCII or Unicode), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Space, and the control characters tab through carriage return (0x09 to 0x0D).
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Two-byte forms of U+0085 and U+00A0.
  if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
                                        static_cast<unsigned char>(s[i + 1]) == 0xA0))
    return 2;
  // Each remaining form needs three bytes, so stop unless s[i + 2] exists.
  if (i + 2 >= s.size()) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  const auto c2 = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
  // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F.
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
  return 0;
}

// Length of the white-space character ending at `end` (exclusive), or 0.
std::size_t space_before(std::string_view s, std::size_t begin, std::size_t end) {
  // Tries lengths 1 to 3 without stepping before begin, and needs space_at to match exactly that
  // length. For a trailing C2 A0, length 1 sees the lone A0 and fails; length 2 starts at C2 and
  // returns 2.
  for (std::size_t len = 1; len <= 3 && len <= end - begin; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

bool on_boundary(std::string_view s, std::uint64_t at) {
  // A position is a boundary at the end of the text or on any byte that is not a continuation byte
  // (10xxxxxx).
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

// Refusal of unparsable text: statements the system names are reported as unsupported
// instead of as the parser's syntax error.
CypherError refusal(std::string_view parsed_text, CypherError parser_error) {
  std::vector<syntax::Token> toks = syntax::lex_significant(parsed_text);
  // The final token is dropped before the scan; if nothing else remains, the parser's error is
  // returned unchanged.
  toks.pop_back();
  if (toks.empty()) return parser_error;
  // Past the last token this yields an empty string, so a trailing LOAD compares "" against "CSV"
  // and does not match.
  auto upper = [&](std::size_t i) { return i < toks.size() ? upper_ascii(toks[i].text(parsed_text)) : std::string(); };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const std::string u = upper(i);
    const Span sp{toks[i].start, toks[i].end};
    // A FOREACH directly after a dot is a member name, and one not followed by `(` is not the
    // clause, so both fall through.
    if (u == "FOREACH" && (i == 0 || toks[i - 1].kind != TokKind::Dot) && i + 1 < toks.size() &&
        toks[i + 1].kind == TokKind::LParen)
      return CypherError::unsupported("FOREACH", sp);
    if (u == "LOAD" && upper(i + 1) == "CSV") return CypherError::unsupported("LOAD CSV", sp);
  }
  // Only the first two tokens decide: "CREATE INDEX ..." is a schema command, while "CREATE (n)"
  // has `(` second and keeps the parser error.
  const std::string first = upper(0);
  const std::string second = upper(1);
  static constexpr std::string_view kAdmin[] = {"DROP", "SHOW", "DENY", "ALTER", "GRANT", "REVOKE"};
  static constexpr std::string_view kCreate[] = {"OR", "TEXT", "USER", "ROLE", "INDEX", "RANGE", "POINT",
                                                 "LOOKUP", "VECTOR", "FULLTEXT", "DATABASE", "CONSTRAINT"};
  bool schema = std::find(std::begin(kAdmin), std::end(kAdmin), first) != std::end(kAdmin);
  schema = schema || (first == "CREATE" && std::find(std::begin(kCreate), std::end(kCreate), second) != std::end(kCreate));
  if (!schema) return parser_error;
  // The refusal reuses the parser error's position, or 0..0 when that error has none.
  const Span sp = parser_error.span().value_or(Span{0, 0});
  return CypherError::unsupported("schema command `" + first + " " + second + "`", sp);
}

error::Result<ast::Clause> convert_match(Ctx& ctx, const syntax::Clause& c) {
  // Every part is checked for a path mode before any part is converted, so this refusal wins over
  // errors in earlier parts.
  for (const auto& part : c.parts)
    if (part.path_mode) return refuse("GQL path modes (WALK, TRAIL, SIMPLE, ACYCLIC)", part.path_mode->span);
  ast::Clause::Match m;
  // The prepass records match modes by the clause's start offset.
  m.mode = ctx.mode_at(c.span.start);
  for (const auto& part : c.parts) {
    QN_TRY_ASSIGN(auto p, convert_part(ctx, part));
    m.parts.push_back(std::move(p));
  }
  if (c.where) {
    QN_TRY_ASSIGN(auto w, convert_expr(ctx, *c.where));
    m.where = std::move(w);
  }
  m.span = c.span;
  m.optional = c.flag;
  return ast::Clause{std::move(m)};
}

error::Result<ast::Clause> convert_merge(Ctx& ctx, const syntax::Clause& c) {
  ast::Clause::Merge m;
  // Actions are applied in written order, each appended to the ON CREATE or ON MATCH list its flag
  // selects.
  for (const auto& [on_create, items] : c.actions) {
    QN_TRY_ASSIGN(auto converted, convert_set(ctx, items));
    auto& into = on_create ? m.on_create : m.on_match;
    for (auto& item : converted) into.push_back(std::move(item));
  }
  // Only the first pattern part is converted, and the clause must have at least one.
  QN_TRY_ASSIGN(m.pattern, convert_part(ctx, c.parts.front()));
  m.span = c.span;
  return ast::Clause{std::move(m)};
}

error::Result<ast::Clause> convert_remove(Ctx& ctx, const syntax::Clause& c) {
  ast::Clause::Remove r;
  for (const auto& item : c.remove_items) {
    if (item.is_labels) {
      // plain_labels refuses `|`, so REMOVE accepts only single labels joined by colons.
      QN_TRY_ASSIGN(auto names, plain_labels(ctx, *item.labels));
      r.items.push_back(ast::RemoveItem::Labels{name_of(item.variable), std::move(names)});
    } else {
      QN_TRY_ASSIGN(auto e, convert_expr(ctx, *item.expr));
      r.items.push_back(ast::RemoveItem::Property{std::move(e)});
    }
  }
  return ast::Clause{std::move(r)};
}

// `__qn_sq` + an unsigned decimal number (optional leading `+`), or nothing.
std::optional<std::uint64_t> placeholder_number(std::string_view part) {
  constexpr std::string_view kPrefix = "__qn_sq";
  if (part.size() < kPrefix.size() || part.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = part.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Rejects a digit that would wrap: for n > (UINT64_MAX - d) / 10, n * 10 + d exceeds
    // UINT64_MAX. For example, "__qn_sq12" gives 12, "__qn_sq+3" gives 3, and "__qn_sq" alone
    // gives none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

error::Result<ast::Clause> convert_call(Ctx& ctx, const syntax::Clause& c) {
  if (c.kind == syntax::Clause::Kind::CallSubquery) return refuse("CALL { } in this position", c.span);
  // Only the placeholder extraction wrote, at its own offset, stands for a subquery; a user's
  // own `CALL __qn_sq0()` is an ordinary (unknown) procedure.
  if (!c.name_parts.empty() && !c.name_parts.front().quoted) {
    if (auto n = placeholder_number(c.name_parts.front().text)) {
      // sub returns null unless the number is in range and the recorded subquery starts at this
      // clause's offset; the call then becomes a procedure named by its text.
      if (const Sub* sub = ctx.sub(*n, c.span.start))
        return ast::Clause{ast::Clause::CallSubquery{sub->imports, sub->query, sub->written}};
    }
  }
  ast::Clause::CallProcedure p;
  // Parts are joined with dots, so db and labels become "db.labels"; any quoting of a part is
  // dropped from the name.
  for (std::size_t i = 0; i < c.name_parts.size(); ++i) {
    if (i) p.name += '.';
    p.name += c.name_parts[i].text;
  }
  for (const auto& a : c.exprs) {
    QN_TRY_ASSIGN(auto e, convert_expr(ctx, *a));
    p.arguments.push_back(std::move(e));
  }
  // Arguments are converted first, so an error in an argument is reported before this refusal.
  if (c.where) return refuse("YIELD \u2026 WHERE", c.where->span);
  for (const auto& y : c.yields) {
    // Each YIELD item must be a bare variable, optionally aliased.
    if (!y.expr || y.expr->tag != syntax::ExprTag::Variable) return refuse("YIELD item", y.span);
    std::optional<ast::Name> alias;
    if (y.alias) alias = name_of(*y.alias);
    p.yields.emplace_back(name_of(y.expr->ident), std::move(alias));
  }
  p.span = c.span;
  return ast::Clause{std::move(p)};
}

error::Result<ast::Clause> convert_clause(Ctx& ctx, const syntax::Clause& c) {
  using K = syntax::Clause::Kind;
  switch (c.kind) {
    case K::Use:
      // USE reaching the clause list is always misplaced here; a USE accepted at the start arrives
      // through take_ext, not as a clause.
      return syntax_error("USE is only allowed at the start of a query or subquery", c.span);
    case K::Match:
      return convert_match(ctx, c);
    case K::Unwind: {
      QN_TRY_ASSIGN(auto list, convert_expr(ctx, *c.expr));
      return ast::Clause{ast::Clause::Unwind{name_of(c.variable), std::move(list)}};
    }
    case K::Create: {
      ast::Clause::Create cr;
      for (const auto& part : c.parts) {
        QN_TRY_ASSIGN(auto p, convert_part(ctx, part));
        cr.parts.push_back(std::move(p));
      }
      cr.span = c.span;
      return ast::Clause{std::move(cr)};
    }
    case K::Merge:
      return convert_merge(ctx, c);
    case K::Set: {
      QN_TRY_ASSIGN(auto items, convert_set(ctx, c.set_items));
      return ast::Clause{ast::Clause::Set{std::move(items)}};
    }
    case K::Remove:
      return convert_remove(ctx, c);
    case K::Delete: {
      ast::Clause::Delete d;
      for (const auto& e : c.exprs) {
        QN_TRY_ASSIGN(auto x, convert_expr(ctx, *e));
        d.targets.push_back(std::move(x));
      }
      d.span = c.span;
      d.detach = c.flag;
      return ast::Clause{std::move(d)};
    }
    case K::With: {
      ast::Clause::With w;
      QN_TRY_ASSIGN(w.projection, convert_projection(ctx, c.projection));
      if (c.where) {
        QN_TRY_ASSIGN(auto x, convert_expr(ctx, *c.where));
        w.where = std::move(x);
      }
      return ast::Clause{std::move(w)};
    }
    case K::Return: {
      QN_TRY_ASSIGN(auto p, convert_projection(ctx, c.projection));
      return ast::Clause{ast::Clause::Return{std::move(p)}};
    }
    case K::CallProcedure:
    case K::CallSubquery:
      return convert_call(ctx, c);
  }
  // Reached only for a kind value outside the enumerators handled above.
  return refuse("this clause", c.span);
}

// Reads a path-length bound: optional `+`, then decimal digits, at most 4294967295.
std::optional<std::uint32_t> read_bound(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // The previous v is at most UINT32_MAX, so v * 10 + 9 fits in 64 bits, and checking after each
    // digit is enough. "4294967296" is rejected on its last digit.
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

error::Result<ast::RelPat> convert_rel(Ctx& ctx, const syntax::RelPattern& r) {
  ast::RelPat out;
  if (r.range) {
    const syntax::RangeSpec& rs = *r.range;
    ast::LengthRange len;
    len.span = rs.span;
    std::optional<std::uint32_t> lower;
    std::optional<std::uint32_t> upper;
    if (rs.lower) {
      lower = read_bound(*rs.lower);
      if (!lower) return syntax_error(qn_core::shown::between(*rs.lower) + " is out of range for a path length", rs.span);
    }
    if (rs.upper) {
      upper = read_bound(*rs.upper);
      if (!upper) return syntax_error(qn_core::shown::between(*rs.upper) + " is out of range for a path length", rs.span);
    }
    // Without dots, `*3` means exactly 3 and a bare `*` means 1 or more. With dots, `*..5` means 1
    // to 5 and `*2..` means 2 or more.
    if (!rs.has_dots) {
      len.min = lower.value_or(1);
      if (lower) len.max = lower;
    } else {
      len.min = lower.value_or(1);
      len.max = upper;
    }
    out.length = len;
  }
  // These refusals follow bound parsing, so an out-of-range bound is reported first.
  if (r.quantifier) return refuse("quantified relationship patterns", *r.quantifier);
  if (r.where) return refuse("WHERE inside a relationship pattern", r.span);
  if (r.labels) {
    QN_TRY_ASSIGN(auto groups, labels_and(ctx, *r.labels));
    // Types must form one group: `:A|B` gives one group, while a colon chain such as `:A:B` gives
    // two and is refused.
    if (groups.size() != 1) return refuse("relationship type conjunction", r.labels->span);
    out.types = std::move(groups.front());
  }
  if (r.left_arrow && r.right_arrow) return refuse("bidirectional arrow pattern `<-[]->`", r.span);
  // With neither arrow the relationship may go in either direction.
  out.direction = r.left_arrow ? ast::Direction::Incoming
                  : r.right_arrow ? ast::Direction::Outgoing
                                  : ast::Direction::Either;
  if (r.properties && r.range) return refuse("property maps on variable-length relationships", r.range->span);
  if (r.variable) out.variable = name_of(*r.variable);
  if (r.properties) {
    QN_TRY_ASSIGN(auto props, convert_expr(ctx, *r.properties));
    out.properties = std::move(props);
  }
  out.span = r.span;
  return out;
}

error::Result<ast::NodePat> convert_node(Ctx& ctx, const syntax::NodePattern& n) {
  if (n.where) return refuse("WHERE inside a node pattern", n.span);
  ast::NodePat out;
  if (n.variable) out.variable = name_of(*n.variable);
  if (n.labels) {
    QN_TRY_ASSIGN(out.labels, labels_and(ctx, *n.labels));
  }
  if (n.properties) {
    QN_TRY_ASSIGN(auto props, convert_expr(ctx, *n.properties));
    out.properties = std::move(props);
  }
  out.span = n.span;
  return out;
}

// Follows the first item of each parenthesised node, so every Paren node must have at least one
// item.
const syntax::LabelExpr& strip_parens(const syntax::LabelExpr& e) {
  const syntax::LabelExpr* p = &e;
  while (p->kind == syntax::LabelExpr::Kind::Paren) p = &p->items.front();
  return *p;
}

}  // namespace

ast::Name name_of(const syntax::Ident& id) { return ast::Name{id.text, id.span, id.quoted}; }

std::string Ctx::text(std::uint64_t start, std::uint64_t end) const {
  // Returns an empty string for a reversed or out-of-range span, or one that splits a UTF-8
  // character.
  if (start > end || end > text_.size() || !on_boundary(text_, start) || !on_boundary(text_, end)) return {};
  std::size_t b = start;
  std::size_t e = end;
  // Trims Unicode white space at both ends; for example, "  n.x" followed by U+00A0 becomes "n.x".
  while (b < e) {
    const std::size_t n = space_at(text_, b);
    // A space character running past e stops the trim, so b never passes e.
    if (n == 0 || b + n > e) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = space_before(text_, b, e);
    if (n == 0) break;
    e -= n;
  }
  return std::string(text_.substr(b, e - b));
}

std::optional<ast::TimeSel> Ctx::take_ext(std::uint64_t key) {
  // The first extension at this clause offset wins and is marked used, so unattached skips it; a
  // repeat call returns it again.
  for (std::size_t i = 0; i < prepass_.exts.size(); ++i) {
    if (prepass_.exts[i].key == key) {
      used_[i] = true;
      return prepass_.exts[i].sel;
    }
  }
  return std::nullopt;
}

ast::MatchMode Ctx::mode_at(std::uint64_t key) const {
  for (const auto& [at, mode] : prepass_.modes)
    if (at == key) return mode;
  // Offsets with no recorded mode get DifferentRelationships.
  return ast::MatchMode::DifferentRelationships;
}

const Sub* Ctx::sub(std::uint64_t n, std::uint64_t at) const {
  // An index alone is not enough: the offset must match where the placeholder was written.
  if (n >= subs_.size() || subs_[n].written.start != at) return nullptr;
  return &subs_[n];
}

const prepass::ScopeExt* Ctx::unattached() const {
  // Returns the first extension, in prepass order, that no take_ext call claimed.
  for (std::size_t i = 0; i < used_.size(); ++i)
    if (!used_[i]) return &prepass_.exts[i];
  return nullptr;
}

error::Result<ast::Query> parse_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
  return parse_range_at(text, start, end, 0);
}

error::Result<ast::Query> parse_range_at(std::string_view text, std::uint64_t start, std::uint64_t end,
                                         unsigned level) {
  if (level == 0) {
    // Masking turns broken UTF-8 into spaces; refuse it up front so that no byte of the
    // statement is ever silently changed.
    if (auto bad = subq::first_invalid_utf8(text)) return syntax_error("invalid UTF-8 in query text", Span{*bad, *bad + 1});
  }
  const std::string masked = subq::mask(text, start, end);
  QN_TRY_ASSIGN(auto extracted, subq::extract(text, masked, level));
  // True unless the range covers the whole text, which tells the prepass it is working on part of
  // a statement.
  const bool sub_range = start != 0 || end != text.size();
  QN_TRY_ASSIGN(auto pre, prepass::run_in(extracted.text, sub_range));
  auto program = syntax::parse(pre.text, subq::body_budget(level));
  if (!program) {
    const auto& diags = program.error();
    // A failure with no diagnostics becomes a generic syntax error at 0..0.
    CypherError err = diags.empty() ? CypherError::syntax("syntax error", Span{0, 0})
                                    : CypherError::syntax(diags.front().message, diags.front().span);
    return std::unexpected(refusal(pre.text, std::move(err)));
  }
  if (program->statements.empty()) return syntax_error("empty query", Span{start, end});
  Ctx ctx(text, pre, extracted.subs);
  // Only the first statement is converted.
  QN_TRY_ASSIGN(auto query, convert_query(ctx, program->statements.front().query));
  // This must follow the whole conversion, because take_ext marks extensions as it goes; anything
  // left over was a USE not at the start of a query or subquery.
  if (const prepass::ScopeExt* lost = ctx.unattached())
    return syntax_error("USE is only allowed at the start of a query or subquery", lost->sel.span);
  return query;
}

error::Result<ast::Query> convert_query(Ctx& ctx, const syntax::Query& q) {
  ast::Query out;
  QN_TRY_ASSIGN(auto first, convert_single(ctx, q.first));
  out.singles.push_back(std::move(first));
  // union_all[i] joins singles[i] and singles[i + 1], so it always holds one entry fewer than
  // singles.
  for (const auto& [all, single] : q.unions) {
    out.union_all.push_back(all);
    QN_TRY_ASSIGN(auto s, convert_single(ctx, single));
    out.singles.push_back(std::move(s));
  }
  out.span = q.span;
  return out;
}

error::Result<ast::SingleQuery> convert_single(Ctx& ctx, const syntax::SingleQuery& q) {
  ast::SingleQuery out;
  if (!q.clauses.empty()) {
    // The time selection is looked up at the first clause's offset, and when that clause is WITH,
    // also at the second's.
    out.time = ctx.take_ext(q.clauses.front().span.start);
    if (!out.time && q.clauses.size() > 1 && q.clauses.front().kind == syntax::Clause::Kind::With)
      out.time = ctx.take_ext(q.clauses[1].span.start);
  }
  for (const auto& c : q.clauses) {
    QN_TRY_ASSIGN(auto clause, convert_clause(ctx, c));
    out.clauses.push_back(std::move(clause));
  }
  out.span = q.span;
  return out;
}

error::Result<ast::PatternPart> convert_part(Ctx& ctx, const syntax::PatternPart& part) {
  using EK = syntax::PatternElement::Kind;
  if (part.selector) return refuse("path selector", *part.selector);
  if (part.path_mode) return refuse("GQL path modes (WALK, TRAIL, SIMPLE, ACYCLIC)", part.path_mode->span);
  ast::PatternPart out;
  const std::vector<syntax::PatternElement>* elements = &part.elements;
  // A part consisting solely of one shortest element is unwrapped, and its inner elements are
  // converted as the path.
  if (part.elements.size() == 1 &&
      (part.elements.front().kind == EK::Shortest || part.elements.front().kind == EK::AllShortest)) {
    out.shortest = part.elements.front().kind == EK::Shortest ? ast::ShortestKind::Shortest
                                                             : ast::ShortestKind::AllShortest;
    elements = &part.elements.front().inner;
  }
  // Elements must alternate node, relationship, node: (a)-[r]->(b) gives 2 nodes and 1
  // relationship.
  bool expect_node = true;
  for (const auto& el : *elements) {
    switch (el.kind) {
      case EK::Parenthesized:
        return refuse("quantified path patterns", el.span);
      case EK::Shortest:
      case EK::AllShortest:
        return refuse("shortestPath inside a longer pattern", el.span);
      case EK::Node: {
        if (!expect_node) return syntax_error("malformed path pattern", el.span);
        QN_TRY_ASSIGN(auto n, convert_node(ctx, el.node));
        out.nodes.push_back(std::move(n));
        expect_node = false;
        break;
      }
      case EK::Rel: {
        if (expect_node) return syntax_error("malformed path pattern", el.span);
        QN_TRY_ASSIGN(auto r, convert_rel(ctx, el.rel));
        out.rels.push_back(std::move(r));
        expect_node = true;
        break;
      }
    }
  }
  // Catches an empty pattern and one that ends on a relationship.
  if (out.nodes.size() != out.rels.size() + 1) return syntax_error("malformed path pattern", part.span);
  if (out.shortest) {
    if (out.rels.size() != 1) return refuse("shortestPath over more than one relationship pattern", part.span);
    // A shortest path with no length range gets exactly one hop, 1..1.
    if (!out.rels.front().length) out.rels.front().length = ast::LengthRange{1, 1, out.rels.front().span};
  }
  if (part.variable) out.variable = name_of(*part.variable);
  out.span = part.span;
  return out;
}

error::Result<ast::Projection> convert_projection(Ctx& ctx, const syntax::Projection& p) {
  ast::Projection out;
  out.star = p.star;
  for (const auto& item : p.items) {
    QN_TRY_ASSIGN(auto e, convert_expr(ctx, *item.expr));
    std::optional<ast::Name> alias;
    if (item.alias) alias = name_of(*item.alias);
    // Each item keeps the trimmed source text of its expression as well as the converted
    // expression.
    out.items.push_back(ast::ProjItem{ctx.text(item.expr->span.start, item.expr->span.end), std::move(alias),
                                      std::move(e), item.span});
  }
  for (const auto& s : p.order_by) {
    QN_TRY_ASSIGN(auto e, convert_expr(ctx, *s.expr));
    // Both spellings of descending set desc; everything else sorts ascending.
    const bool desc = s.dir == syntax::SortDir::Desc || s.dir == syntax::SortDir::Descending;
    out.order_by.push_back(ast::SortItem{std::move(e), desc});
  }
  if (p.skip) {
    QN_TRY_ASSIGN(auto e, convert_expr(ctx, *p.skip));
    out.skip = std::move(e);
  }
  if (p.limit) {
    QN_TRY_ASSIGN(auto e, convert_expr(ctx, *p.limit));
    out.limit = std::move(e);
  }
  out.distinct = p.distinct;
  out.span = p.span;
  return out;
}

error::Result<std::vector<ast::SetItem>> convert_set(Ctx& ctx, const std::vector<syntax::SetItem>& items) {
  using K = syntax::SetItem::Kind;
  std::vector<ast::SetItem> out;
  for (const auto& item : items) {
    switch (item.kind) {
      case K::Property: {
        QN_TRY_ASSIGN(auto target, convert_expr(ctx, *item.target));
        // The target is converted first, and only a property access such as n.x is accepted.
        if (!std::holds_alternative<ast::ExprKind::Property>(target.kind))
          return refuse("dynamic property assignment", item.span);
        QN_TRY_ASSIGN(auto value, convert_expr(ctx, *item.value));
        out.push_back(ast::SetItem::Property{std::move(target), std::move(value), item.span});
        break;
      }
      case K::Replace:
      case K::Merge: {
        QN_TRY_ASSIGN(auto value, convert_expr(ctx, *item.value));
        if (item.kind == K::Replace)
          out.push_back(ast::SetItem::Replace{name_of(item.variable), std::move(value), item.span});
        else
          out.push_back(ast::SetItem::Merge{name_of(item.variable), std::move(value), item.span});
        break;
      }
      case K::Labels: {
        QN_TRY_ASSIGN(auto names, plain_labels(ctx, *item.labels));
        out.push_back(ast::SetItem::Labels{name_of(item.variable), std::move(names), item.span});
        break;
      }
    }
  }
  return out;
}

error::Result<std::vector<std::vector<ast::Name>>> labels_and(Ctx& ctx, const syntax::LabelExpr& e) {
  // Any `&` in the source text of the expression refuses it, including one inside a quoted name.
  if (ctx.text(e.span.start, e.span.end).find('&') != std::string::npos)
    return refuse("label expression with `&`", e.span);
  const syntax::LabelExpr& inner = strip_parens(e);
  // After the parentheses are stripped, the recursion re-checks the inner text and then converts
  // it directly.
  if (&inner != &e) return labels_and(ctx, inner);
  std::vector<std::vector<ast::Name>> groups;
  // A colon chain yields one group per item, so `:A:B` gives [[A], [B]]; any other kind yields a
  // single group.
  if (e.kind == syntax::LabelExpr::Kind::Colon) {
    for (const auto& item : e.items) {
      QN_TRY_ASSIGN(auto g, labels_and_one(ctx, item));
      groups.push_back(std::move(g));
    }
    return groups;
  }
  QN_TRY_ASSIGN(auto g, labels_and_one(ctx, e));
  groups.push_back(std::move(g));
  return groups;
}

error::Result<std::vector<ast::Name>> labels_and_one(Ctx& ctx, const syntax::LabelExpr& e) {
  using K = syntax::LabelExpr::Kind;
  const syntax::LabelExpr& x = strip_parens(e);
  switch (x.kind) {
    case K::Name:
      return std::vector<ast::Name>{name_of(x.name)};
    // Nested alternatives are flattened: `A|(B|C)` gives [A, B, C].
    case K::Or: {
      std::vector<ast::Name> names;
      for (const auto& item : x.items) {
        QN_TRY_ASSIGN(auto sub, labels_and_one(ctx, item));
        for (auto& n : sub) names.push_back(std::move(n));
      }
      return names;
    }
    case K::Wildcard:
      return refuse("label expression with `%`", x.span);
    case K::Not:
      return refuse("label expression with `!`", x.span);
    default:
      return refuse("label expression", x.span);
  }
}

error::Result<std::vector<ast::Name>> plain_labels(Ctx& ctx, const syntax::LabelExpr& e) {
  QN_TRY_ASSIGN(auto groups, labels_and(ctx, e));
  std::vector<ast::Name> names;
  for (auto& g : groups) {
    // Each group must be a single name: `:A:B` gives [A, B], but `:A|B` is refused.
    if (g.size() != 1) return refuse("label disjunction in SET/REMOVE", e.span);
    names.push_back(std::move(g.front()));
  }
  return names;
}

}  // namespace qn_cypher::parse::adapter
