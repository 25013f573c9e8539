// Patterns and label expressions of the Cypher parser.

#include "qn-cypher/syntax/parser_impl.h"

namespace qn_cypher::syntax::detail {
namespace {
// Equals the largest `size_t`, which is the value `match_of` reports when a bracket at the given
// index has no matching closer.
constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
}  // namespace

std::vector<PatternPart> Parser::pattern_list() {
  std::vector<PatternPart> parts;
  // A pattern list always has at least one part. Each comma adds another part, and every part here
  // may bind a path variable.
  parts.push_back(pattern_part(true));
  while (accept(TokKind::Comma)) parts.push_back(pattern_part(true));
  return parts;
}

// Part := (Var "=")? Selector? PathMode? Element+
PatternPart Parser::pattern_part(bool allow_variable) {
  DepthGuard guard(*this);
  PatternPart part;
  const std::uint64_t begin = start();
  // A path variable is recognised only as a name directly followed by `=`. In `p = (a)-->(b)`,
  // `variable` consumes `p` and `advance` consumes `=`.
  if (allow_variable && is_variable_token() && kind(1) == TokKind::Eq) {
    part.variable = variable("a path variable");
    advance();
  }
  part.selector = selector();
  // These words are soft. They count as a path mode only when the next token is `(` or
  // `PATH`/`PATHS`, so the same words can still be read elsewhere.
  if ((is_word("WALK") || is_word("TRAIL") || is_word("SIMPLE") || is_word("ACYCLIC")) &&
      (kind(1) == TokKind::LParen || is_word("PATH", 1) || is_word("PATHS", 1))) {
    part.path_mode = ident_of(advance());
    if (is_word("PATH") || is_word("PATHS")) {
      advance();
      // Widens the mode's span so it also covers the trailing `PATH`/`PATHS` word.
      part.path_mode->span.end = prev_end();
    }
  }
  elements(part.elements);
  // `elements` stops silently at the first token that starts nothing, so an empty part is reported
  // here at that token.
  if (part.elements.empty()) unexpected();
  part.span = Span{begin, prev_end()};
  return part;
}

// Selector := "ANY" ("SHORTEST" | Integer)? | "ALL" "SHORTEST"? | "SHORTEST" Integer "GROUPS"?
//             then "PATH" | "PATHS" optionally
std::optional<Span> Parser::selector() {
  // `ANY` or `SHORTEST` directly followed by `=` is not taken as a selector. `ALL` must be a real
  // keyword, not a plain identifier.
  const bool any = is_word("ANY") && kind(1) != TokKind::Eq;
  const bool all = is_kw("ALL");
  const bool shortest = is_word("SHORTEST") && kind(1) != TokKind::Eq;
  // Only one branch runs, chosen in the order any, all, shortest. Only the span is kept, so `ANY 2
  // PATHS` and `ANY SHORTEST` produce the same result shape.
  if (!any && !all && !shortest) return std::nullopt;
  const std::uint64_t begin = start();
  advance();
  if (any) {
    if (is_word("SHORTEST") || kind() == TokKind::Integer) advance();
  } else if (all) {
    if (is_word("SHORTEST")) advance();
  } else {
    // Covers `SHORTEST 2 GROUPS`. The integer is optional here, and `GROUP` is accepted as well as
    // `GROUPS`.
    if (kind() == TokKind::Integer) advance();
    if (is_word("GROUPS") || is_word("GROUP")) advance();
  }
  if (is_word("PATH") || is_word("PATHS")) advance();
  return Span{begin, prev_end()};
}

void Parser::elements(std::vector<PatternElement>& out) {
  // Nodes, relationships and `shortestPath(...)` elements are appended in whatever order they
  // appear. The loop returns, without error, at the first token that starts none of them.
  for (;;) {
    if (kind() == TokKind::LParen) {
      out.push_back(node_or_paren());
    } else if (is_rel_start(pos_)) {
      out.push_back(rel_pattern());
    } else if ((is_word("SHORTESTPATH") || is_word("ALLSHORTESTPATHS")) && kind(1) == TokKind::LParen) {
      DepthGuard guard(*this);
      PatternElement e;
      const std::uint64_t begin = start();
      e.kind = is_word("SHORTESTPATH") ? PatternElement::Kind::Shortest : PatternElement::Kind::AllShortest;
      advance();
      advance();
      elements(e.inner);
      if (e.inner.empty()) unexpected();
      expect(TokKind::RParen, "`)`");
      e.span = Span{begin, prev_end()};
      out.push_back(std::move(e));
    } else {
      return;
    }
  }
}

bool Parser::is_rel_start(std::size_t i) const {
  // Lookahead past the token vector reads as `End`. This matters because `pattern_follows` probes
  // `close + 1`, which may lie beyond the last token.
  auto k = [&](std::size_t j) { return j < toks_.size() ? toks_[j].kind : TokKind::End; };
  // A relationship needs `-[`, `--`, `<-[` or `<--`. A lone `-` or `<` followed by anything else
  // is left for the expression parser, so `a - b` is not taken as a relationship.
  if (k(i) == TokKind::Minus) return k(i + 1) == TokKind::LBracket || k(i + 1) == TokKind::Minus;
  if (k(i) == TokKind::Lt)
    return k(i + 1) == TokKind::Minus && (k(i + 2) == TokKind::LBracket || k(i + 2) == TokKind::Minus);
  return false;
}

// Whether the `(` at `lparen_index` opens a pattern: its `)` is directly followed by a
// relationship.
bool Parser::pattern_follows(std::size_t lparen_index) const {
  // In `(a)-->(b)` the matching `)` is followed by `-`,`-`, which gives true. In `(a + 1) * 2` it
  // is followed by `*`, which gives false. An unmatched `(` also gives false.
  const std::size_t close = match_of(lparen_index);
  return close != kNoMatch && is_rel_start(close + 1);
}

// "(" "(" ...  or "(" Var "=" ... : a parenthesised path pattern; otherwise a node pattern.
PatternElement Parser::node_or_paren() {
  PatternElement e;
  // `((` or `(p =` opens a parenthesised path, as in `((a)-->(b) WHERE ...)`. Anything else, such
  // as `(n:L)`, is read as a single node.
  const bool paren = kind(1) == TokKind::LParen || (is_variable_token(1) && kind(2) == TokKind::Eq);
  if (!paren) {
    e.kind = PatternElement::Kind::Node;
    e.node = node_pattern();
    e.span = e.node.span;
    return e;
  }
  DepthGuard guard(*this);
  e.kind = PatternElement::Kind::Parenthesized;
  const std::uint64_t begin = start();
  advance();
  // The inner part may bind its own path variable, and it recurses back into `elements`.
  e.part = std::make_unique<PatternPart>(pattern_part(true));
  if (accept_kw("WHERE")) e.where = expr();
  expect(TokKind::RParen, "`)`");
  // The quantifier follows the closing `)`, as in `((a)-->(b))+`, and is included in the element's
  // span.
  e.quantifier = quantifier();
  e.span = Span{begin, prev_end()};
  return e;
}

// Node := "(" Var? Labels? (Map | Param)? ("WHERE" Expr)? ")"
NodePattern Parser::node_pattern() {
  DepthGuard guard(*this);
  NodePattern n;
  const std::uint64_t begin = start();
  expect(TokKind::LParen, "`(`");
  // The parts are tried in a fixed order: variable, labels, properties, then `WHERE`. `(:L n)`
  // therefore fails at `n` on the `)` expectation.
  if (is_variable_token()) n.variable = variable("a variable");
  if (kind() == TokKind::Colon) n.labels = label_spec();
  if (kind() == TokKind::LBrace) n.properties = map_literal();
  else if (kind() == TokKind::Param) n.properties = literal_token();
  if (accept_kw("WHERE")) n.where = expr();
  expect(TokKind::RParen, "`)`");
  n.span = Span{begin, prev_end()};
  return n;
}

// Rel := "<"? "-" ("[" Var? Labels? Range? (Map | Param)? ("WHERE" Expr)? "]")? "-" ">"? Quantifier?
// Range := "*" Integer? (".." Integer?)?
PatternElement Parser::rel_pattern() {
  DepthGuard guard(*this);
  PatternElement e;
  e.kind = PatternElement::Kind::Rel;
  RelPattern& r = e.rel;
  const std::uint64_t begin = start();
  r.left_arrow = accept(TokKind::Lt);
  expect(TokKind::Minus, "`-`");
  if (accept(TokKind::LBracket)) {
    if (is_variable_token()) r.variable = variable("a variable");
    if (kind() == TokKind::Colon) r.labels = label_spec();
    if (kind() == TokKind::Star) {
      RangeSpec range;
      const std::uint64_t range_begin = start();
      advance();
      // Bounds are kept as source text. `*2..5` gives lower "2" and upper "5", `*..5` gives only
      // an upper bound, and `has_dots` separates `*3` (no dots) from `*3..`.
      if (kind() == TokKind::Integer) range.lower = std::string(text_of(advance()));
      if (accept(TokKind::DotDot)) {
        range.has_dots = true;
        if (kind() == TokKind::Integer) range.upper = std::string(text_of(advance()));
      }
      range.span = Span{range_begin, prev_end()};
      r.range = std::move(range);
    }
    if (kind() == TokKind::LBrace) r.properties = map_literal();
    else if (kind() == TokKind::Param) r.properties = literal_token();
    if (accept_kw("WHERE")) r.where = expr();
    expect(TokKind::RBracket, "`]`");
  }
  expect(TokKind::Minus, "`-`");
  r.right_arrow = accept(TokKind::Gt);
  // The span is fixed before the quantifier is read, so the element span excludes any `+` or
  // `{1,3}` that follows.
  r.span = Span{begin, prev_end()};
  r.quantifier = quantifier();
  e.span = r.span;
  return e;
}

// Quantifier := "+" | "*" | "{" Integer? ("," Integer?)? "}"    (GQL; only read to be refused)
std::optional<Span> Parser::quantifier() {
  const std::uint64_t begin = start();
  // `+` or `*` is a quantifier only when a `(` follows, as in `-->+(b)`. Otherwise the token is
  // left untouched.
  if ((kind() == TokKind::Plus || kind() == TokKind::Star) && kind(1) == TokKind::LParen) {
    advance();
    return Span{begin, prev_end()};
  }
  // A `{` is a quantifier only when an integer or comma follows it. This keeps a property map like
  // `{name: 1}` out of this branch. `{1,3}`, `{,5}`, `{2,}` and `{2}` are all consumed.
  if (kind() == TokKind::LBrace && (kind(1) == TokKind::Integer || kind(1) == TokKind::Comma)) {
    advance();
    if (kind() == TokKind::Integer) advance();
    if (accept(TokKind::Comma) && kind() == TokKind::Integer) advance();
    expect(TokKind::RBrace, "`}`");
    return Span{begin, prev_end()};
  }
  return std::nullopt;
}

bool Parser::is_label_start(std::size_t k) const {
  const TokKind t = kind(k);
  return is_name(k) || t == TokKind::LParen || t == TokKind::Bang || t == TokKind::Percent;
}

// Labels := ":" LabelOr (":" LabelOr)*        -- `:A:B` is a chain of two elements
std::unique_ptr<LabelExpr> Parser::label_spec() {
  expect(TokKind::Colon, "`:`");
  LabelExpr first = label_or();
  // A lone label is returned unwrapped. `:A:B` becomes a Colon node with items A and B, but only
  // while each further `:` is followed by a token that can start a label.
  if (kind() != TokKind::Colon || !is_label_start(1)) return std::make_unique<LabelExpr>(std::move(first));
  auto chain = std::make_unique<LabelExpr>();
  chain->kind = LabelExpr::Kind::Colon;
  chain->span.start = first.span.start;
  chain->items.push_back(std::move(first));
  while (kind() == TokKind::Colon && is_label_start(1)) {
    advance();
    chain->items.push_back(label_or());
  }
  chain->span.end = prev_end();
  return chain;
}

// LabelOr := LabelAnd ("|" ":"? LabelAnd)*
LabelExpr Parser::label_or() {
  LabelExpr first = label_and();
  // Inside `[x IN l WHERE x:A | x]` the flag is set, so `|` ends the predicate instead of starting
  // a label alternative.
  if (bar_ends_expr_ || kind() != TokKind::Pipe) return first;
  LabelExpr node;
  node.kind = LabelExpr::Kind::Or;
  node.span.start = first.span.start;
  node.items.push_back(std::move(first));
  while (!bar_ends_expr_ && accept(TokKind::Pipe)) {
    // Allows the `:A|:B` spelling as well as `:A|B`.
    accept(TokKind::Colon);
    node.items.push_back(label_and());
  }
  node.span.end = prev_end();
  return node;
}

// LabelAnd := LabelNot ("&" LabelNot)*
LabelExpr Parser::label_and() {
  LabelExpr first = label_not();
  // A single operand is returned as is, so `A` alone never gets a one-item And wrapper.
  if (kind() != TokKind::Amp) return first;
  LabelExpr node;
  node.kind = LabelExpr::Kind::And;
  node.span.start = first.span.start;
  node.items.push_back(std::move(first));
  while (accept(TokKind::Amp)) node.items.push_back(label_not());
  node.span.end = prev_end();
  return node;
}

// LabelNot := "!" LabelNot | LabelAtom
LabelExpr Parser::label_not() {
  if (kind() != TokKind::Bang) return label_atom();
  // Each `!` recurses, so a long run such as `!!!!A` is bounded by the depth limit.
  DepthGuard guard(*this);
  LabelExpr node;
  node.kind = LabelExpr::Kind::Not;
  node.span.start = start();
  advance();
  node.items.push_back(label_not());
  node.span.end = prev_end();
  return node;
}

// LabelAtom := Name | "%" | "(" LabelOr (":" LabelOr)* ")"
LabelExpr Parser::label_atom() {
  LabelExpr node;
  node.span.start = start();
  if (accept(TokKind::Percent)) {
    node.kind = LabelExpr::Kind::Wildcard;
  } else if (kind() == TokKind::LParen) {
    DepthGuard guard(*this);
    // Inside parentheses `|` is again a label alternative, even within a list-comprehension
    // predicate. The outer setting is restored after the `)`.
    const bool saved = bar_ends_expr_;
    bar_ends_expr_ = false;
    advance();
    node.kind = LabelExpr::Kind::Paren;
    LabelExpr inner = label_or();
    // Allows a colon chain inside parentheses, as in `(A:B|C)`. This gives a Colon chain whose
    // second item is the Or of B and C.
    if (kind() == TokKind::Colon) {
      LabelExpr chain;
      chain.kind = LabelExpr::Kind::Colon;
      chain.span.start = inner.span.start;
      chain.items.push_back(std::move(inner));
      while (accept(TokKind::Colon)) chain.items.push_back(label_or());
      chain.span.end = prev_end();
      inner = std::move(chain);
    }
    node.items.push_back(std::move(inner));
    expect(TokKind::RParen, "`)`");
    bar_ends_expr_ = saved;
  } else {
    node.kind = LabelExpr::Kind::Name;
    // `name` accepts keywords too, so a label may be spelled like a reserved word.
    node.name = name("a label");
  }
  node.span.end = prev_end();
  return node;
}

}  // namespace qn_cypher::syntax::detail
