/*
 * Recursive-descent parser for Cypher statements. The constructor lexes the text into significant
 * tokens and pairs each opening bracket with its closer; `program` then walks the statement, query
 * and clause grammar over that token vector. `parse` turns the first thrown `ParseFailure` into a
 * single diagnostic. All parsing methods share the cursor `pos_`, the nesting counter `depth_`
 * (raised through `DepthGuard`) and the precomputed `match_` table, which lets `CALL`, `USE` and
 * bracket lookahead jump straight to a closer. Cursor helpers never move past the final `End`
 * token. Every failure goes through `fail`, which throws.
 */
#include "qn-cypher/syntax/parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "qn-core/shown.h"
#include "qn-cypher/syntax/parser_impl.h"

namespace qn_cypher::syntax {
namespace detail {
namespace {

// Sentinel in `match_` for an opener with no matching closer; `match_of` also returns it for an
// index out of range.
constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

bool is_open(TokKind k) { return k == TokKind::LParen || k == TokKind::LBracket || k == TokKind::LBrace; }
// True only for the three same-shape pairs, so a `(` closed by `]` is no match.
bool closes(TokKind open, TokKind close) {
  return (open == TokKind::LParen && close == TokKind::RParen) ||
         (open == TokKind::LBracket && close == TokKind::RBracket) ||
         (open == TokKind::LBrace && close == TokKind::RBrace);
}
bool is_close(TokKind k) { return k == TokKind::RParen || k == TokKind::RBracket || k == TokKind::RBrace; }

}  // namespace

// Upper-cases only ASCII `a` to `z`; bytes of multi-byte UTF-8 characters are copied unchanged.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Counts one nesting level for the guard's lifetime; once the count would pass `kMaxDepth`, the
// parse fails at the current token instead of recursing further.
DepthGuard::DepthGuard(Parser& p) : p_(p) {
  if (++p_.depth_ > kMaxDepth) {
    --p_.depth_;  // the destructor does not run for a constructor that throws
    const Token& t = p_.peek();
    p_.fail("query nests too deeply", Span{t.start, t.end});
  }
}

// `depth_` starts at what the enclosing construct already used, and the height limit shrinks by
// the same share. With `used.height` 120 the limit is 380; with 500 or more it is 1, so only
// leaves, which seal to height 1, still pass.
Parser::Parser(std::string_view text, Budget used)
    : src_(text), toks_(lex_significant(text)), depth_(used.depth),
      max_height_(used.height >= kMaxHeight ? 1 : kMaxHeight - used.height) {
  // Matching closers, found once, let `(` decide between a pattern and an expression by
  // looking past its `)` instead of trying both.
  // "Unexpected end of input" points just past the last token, also in a blanked sub-range.
  if (toks_.size() > 1) toks_.back().start = toks_.back().end = toks_[toks_.size() - 2].end;
  // Both tables are indexed by token position; `paren_or_pattern` fills `pattern_failed_` later.
  match_.assign(toks_.size(), kNoMatch);
  pattern_failed_.assign(toks_.size(), false);
  std::vector<std::size_t> stack;
  // Single stack pass: each closer pops the innermost opener if the kinds agree. For `( [ ) ]` the
  // `)` finds `[` on top, so the stack is dropped and neither opener gets a match. Openers still
  // open at the end also keep `kNoMatch`.
  for (std::size_t i = 0; i < toks_.size(); ++i) {
    const TokKind k = toks_[i].kind;
    if (is_open(k)) {
      stack.push_back(i);
    } else if (is_close(k)) {
      if (!stack.empty() && closes(toks_[stack.back()].kind, k)) {
        match_[stack.back()] = i;
        stack.pop_back();
      } else {
        stack.clear();  // unbalanced: the parse fails there anyway
      }
    }
  }
}

// Lookahead is clamped to the last token, which is `End`, so `peek(5)` near the end of input
// returns `End` instead of reading past the vector.
const Token& Parser::peek(std::size_t k) const {
  return toks_[std::min(pos_ + k, toks_.size() - 1)];
}

// `is_kw` needs a lexer keyword, while `is_word` below also accepts a plain identifier, so words
// the lexer returns as identifiers match too.
bool Parser::is_kw(std::string_view upper, std::size_t k) const {
  const Token& t = peek(k);
  return t.kind == TokKind::Keyword && word_is(text_of(t), upper);
}

bool Parser::is_word(std::string_view upper, std::size_t k) const {
  const Token& t = peek(k);
  return (t.kind == TokKind::Keyword || t.kind == TokKind::Ident) && word_is(text_of(t), upper);
}

// Any keyword qualifies as a name here (labels, property keys, map keys, procedure names), unlike
// in `is_variable_token`.
bool Parser::is_name(std::size_t k) const {
  const TokKind t = kind(k);
  return t == TokKind::Ident || t == TokKind::QuotedIdent || t == TokKind::Keyword;
}

bool Parser::accept(TokKind k) {
  if (kind() != k) return false;
  advance();
  return true;
}

bool Parser::accept_kw(std::string_view upper) {
  if (!is_kw(upper)) return false;
  advance();
  return true;
}

// At `End` or an `Error` token, the specific message from `unexpected` wins over the generic
// `expected X, found Y`. Every path of `unexpected` throws, so the second `fail` is reached only
// for ordinary tokens.
const Token& Parser::expect(TokKind k, std::string_view what) {
  if (kind() != k) {
    const Token& t = peek();
    if (t.kind == TokKind::End || t.kind == TokKind::Error) unexpected();
    fail("expected " + std::string(what) + ", found " + qn_core::shown::between(text_of(t)), Span{t.start, t.end});
  }
  return advance();
}

void Parser::expect_kw(std::string_view upper) {
  if (!is_kw(upper)) {
    const Token& t = peek();
    if (t.kind == TokKind::End || t.kind == TokKind::Error) unexpected();
    fail("expected `" + std::string(upper) + "`, found " + qn_core::shown::between(text_of(t)),
         Span{t.start, t.end});
  }
  advance();
}

// Returns the current token and moves on, except at the last token: at `End` the cursor stays, so
// repeated calls keep returning `End`.
const Token& Parser::advance() {
  const Token& t = toks_[pos_];
  if (pos_ + 1 < toks_.size()) ++pos_;
  return t;
}

// End offset of the last consumed token, used to close spans; 0 before anything is consumed.
std::uint64_t Parser::prev_end() const { return pos_ == 0 ? 0 : toks_[pos_ - 1].end; }

// Every parse error leaves through this exception; `parse` catches it, so only the first error is
// reported.
void Parser::fail(std::string message, Span span) const {
  throw ParseFailure{Diagnostic{std::move(message), span}};
}

// Picks the message from the token at the cursor. For an `Error` token, the first byte tells what
// the lexer could not finish: a quote, backquote or `/` means an unterminated string, identifier
// or comment, and `$` a bad parameter. A byte of 0x80 or more is a whole character when the token
// is longer than one byte. A control byte 0x01 reads `U+0001`.
void Parser::unexpected() const {
  const Token& t = peek();
  const Span sp{t.start, t.end};
  if (t.kind == TokKind::End) fail("unexpected end of input", sp);
  const std::string_view text = text_of(t);
  if (t.kind == TokKind::Error) {
    const char c = text.empty() ? '\0' : text[0];
    if (c == '\'' || c == '"') fail("unterminated string literal", sp);
    if (c == '`') fail("unterminated quoted identifier", sp);
    if (c == '/') fail("unterminated comment", sp);
    if (c == '$') fail("invalid parameter " + qn_core::shown::between(text), sp);
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A valid multi-byte character that is no token, or bytes that are no UTF-8.
      bool valid = text.size() > 1;
      fail(valid ? "unexpected character `" + std::string(text) + "`" : "invalid UTF-8 in query text", sp);
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      fail(fmt::format("unexpected control character U+{:04X}", static_cast<unsigned>(c)), sp);
    fail("unexpected character `" + std::string(text) + "`", sp);
  }
  fail("unexpected " + qn_core::shown::between(text), sp);
}

// For a backquoted identifier, the outer backquotes are dropped and each doubled backquote
// collapses to one: inner text a``b yields a`b, with `quoted` set. Other tokens keep their text as
// written.
Ident Parser::ident_of(const Token& t) const {
  Ident id;
  id.span = Span{t.start, t.end};
  const std::string_view text = text_of(t);
  if (t.kind == TokKind::QuotedIdent) {
    id.quoted = true;
    const std::string_view inner = text.substr(1, text.size() - 2);
    id.text.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      id.text.push_back(inner[i]);
      if (inner[i] == '`') ++i;  // a doubled backquote stands for one
    }
  } else {
    id.text = std::string(text);
  }
  return id;
}

// Consumes one name-like token, or fails with `what` in the message.
Ident Parser::name(std::string_view what) {
  if (!is_name()) {
    const Token& t = peek();
    if (t.kind == TokKind::End || t.kind == TokKind::Error) unexpected();
    fail("expected " + std::string(what) + ", found " + qn_core::shown::between(text_of(t)), Span{t.start, t.end});
  }
  return ident_of(advance());
}

// Keywords that may also name a variable: they start nothing else unless `(` or `{` follows.
bool Parser::is_variable_token(std::size_t k) const {
  const TokKind t = kind(k);
  if (t == TokKind::Ident || t == TokKind::QuotedIdent) return true;
  if (t != TokKind::Keyword) return false;
  const TokKind next = kind(k + 1);
  // Before `(` or `{` these four words start a call or subquery, so they are no variable then;
  // other keywords never are.
  if (next == TokKind::LParen || next == TokKind::LBrace) return false;
  return is_kw("COUNT", k) || is_kw("COLLECT", k) || is_kw("EXISTS", k) || is_kw("ALL", k);
}

Ident Parser::variable(std::string_view what) {
  if (!is_variable_token()) {
    const Token& t = peek();
    if (t.kind == TokKind::End || t.kind == TokKind::Error) unexpected();
    fail("expected " + std::string(what) + ", found " + qn_core::shown::between(text_of(t)), Span{t.start, t.end});
  }
  return ident_of(advance());
}

std::size_t Parser::match_of(std::size_t index) const {
  return index < match_.size() ? match_[index] : kNoMatch;
}

// Program := ";"* (Statement (";"+ Statement?)*)?
Program Parser::program() {
  Program prog;
  while (kind() != TokKind::End) {
    if (accept(TokKind::Semicolon)) continue;
    prog.statements.push_back(statement());
    // After a statement only `;` or the end may follow; anything else that no clause could start
    // is reported here.
    if (kind() != TokKind::Semicolon && kind() != TokKind::End) unexpected();
  }
  return prog;
}

Statement Parser::statement() {
  Statement st;
  st.query = query();
  st.span = st.query.span;
  return st;
}

// Query := SingleQuery ("UNION" ("ALL" | "DISTINCT")? SingleQuery)*
Query Parser::query() {
  Query q;
  const std::uint64_t begin = start();
  q.first = single_query();
  while (is_kw("UNION")) {
    advance();
    bool all = false;
    if (accept_kw("ALL")) all = true;
    else accept_kw("DISTINCT");
    q.unions.emplace_back(all, single_query());
  }
  q.span = Span{begin, prev_end()};
  return q;
}

SingleQuery Parser::single_query() {
  SingleQuery sq;
  const std::uint64_t begin = start();
  // A query must begin with a clause keyword. Clauses are then read as long as one starts, and the
  // caller deals with whatever stops the loop (`;`, `UNION`, `}` or the end).
  if (!at_clause_start()) unexpected();
  while (at_clause_start()) sq.clauses.push_back(clause());
  sq.span = Span{begin, prev_end()};
  return sq;
}

bool Parser::at_clause_start() const {
  static constexpr std::string_view kStarts[] = {"MATCH", "OPTIONAL", "UNWIND", "CREATE", "MERGE",
                                                 "SET", "REMOVE", "DELETE", "DETACH", "WITH",
                                                 "RETURN", "CALL"};
  for (std::string_view k : kStarts)
    if (is_kw(k)) return true;
  // `USE` is compared as an identifier token, not a keyword.
  return kind() == TokKind::Ident && word_is(text_of(peek()), "USE");
}

Clause Parser::clause() {
  if (is_kw("MATCH") || is_kw("OPTIONAL")) return match_clause();
  if (is_kw("UNWIND")) return unwind_clause();
  if (is_kw("CREATE")) return create_clause();
  if (is_kw("MERGE")) return merge_clause();
  if (is_kw("SET")) return set_clause();
  if (is_kw("REMOVE")) return remove_clause();
  if (is_kw("DELETE") || is_kw("DETACH")) return delete_clause();
  if (is_kw("WITH")) return with_clause();
  if (is_kw("RETURN")) return return_clause();
  if (is_kw("CALL")) return call_clause();
  // Reached only when `at_clause_start` held for none of the keywords above, that is for a `USE`
  // identifier.
  return use_clause();
}

// Match := "OPTIONAL"? "MATCH" Pattern ("," Pattern)* Hint* ("WHERE" Expr)?
Clause Parser::match_clause() {
  Clause c;
  c.kind = Clause::Kind::Match;
  const std::uint64_t begin = start();
  // `flag` records `OPTIONAL`.
  c.flag = accept_kw("OPTIONAL");
  expect_kw("MATCH");
  c.parts = pattern_list();
  hints();
  if (accept_kw("WHERE")) c.where = expr();
  c.span = Span{begin, prev_end()};
  return c;
}

// Hint := "USING" ( "INDEX" "SEEK"? Var ":" Label "(" names ")" | "SCAN" Var ":" Label
//                 | "JOIN" "ON" Var ("," Var)* )       -- read and dropped
void Parser::hints() {
  // `USING` arrives as an identifier token. A `TEXT`, `RANGE` or `POINT` prefix must be followed
  // by `INDEX`. The index form takes a variable, a label and one or more property keys in
  // parentheses.
  while (kind() == TokKind::Ident && word_is(text_of(peek()), "USING")) {
    advance();
    if (is_word("INDEX") || is_word("TEXT") || is_word("RANGE") || is_word("POINT")) {
      if (!is_word("INDEX")) advance();
      if (!is_word("INDEX")) unexpected();
      advance();
      if (is_word("SEEK")) advance();
      variable("a variable");
      expect(TokKind::Colon, "`:`");
      name("a label");
      expect(TokKind::LParen, "`(`");
      name("a property key");
      while (accept(TokKind::Comma)) name("a property key");
      expect(TokKind::RParen, "`)`");
    } else if (is_word("SCAN")) {
      advance();
      variable("a variable");
      expect(TokKind::Colon, "`:`");
      name("a label");
    } else if (is_word("JOIN")) {
      advance();
      expect_kw("ON");
      variable("a variable");
      while (accept(TokKind::Comma)) variable("a variable");
    } else {
      unexpected();
    }
  }
}

// Unwind := "UNWIND" Expr "AS" Var
Clause Parser::unwind_clause() {
  Clause c;
  c.kind = Clause::Kind::Unwind;
  const std::uint64_t begin = start();
  // Consumes `UNWIND`, already checked by `clause`.
  advance();
  c.expr = expr();
  expect_kw("AS");
  c.variable = variable("a variable");
  c.span = Span{begin, prev_end()};
  return c;
}

// Create := "CREATE" Pattern ("," Pattern)*
Clause Parser::create_clause() {
  Clause c;
  c.kind = Clause::Kind::Create;
  const std::uint64_t begin = start();
  advance();
  c.parts = pattern_list();
  c.span = Span{begin, prev_end()};
  return c;
}

// Merge := "MERGE" Pattern ("ON" ("CREATE" | "MATCH") "SET" SetItems)*
Clause Parser::merge_clause() {
  Clause c;
  c.kind = Clause::Kind::Merge;
  const std::uint64_t begin = start();
  advance();
  // MERGE takes exactly one pattern. Each following `ON CREATE SET` or `ON MATCH SET` adds a pair
  // of its kind and items, in text order.
  c.parts.push_back(pattern_part(true));
  while (accept_kw("ON")) {
    bool on_create = false;
    if (accept_kw("CREATE")) on_create = true;
    else expect_kw("MATCH");
    expect_kw("SET");
    c.actions.emplace_back(on_create, set_items());
  }
  c.span = Span{begin, prev_end()};
  return c;
}

Clause Parser::set_clause() {
  Clause c;
  c.kind = Clause::Kind::Set;
  const std::uint64_t begin = start();
  advance();
  c.set_items = set_items();
  c.span = Span{begin, prev_end()};
  return c;
}

std::vector<SetItem> Parser::set_items() {
  std::vector<SetItem> items;
  items.push_back(set_item());
  while (accept(TokKind::Comma)) items.push_back(set_item());
  return items;
}

// SetItem := Var "=" Expr | Var "+=" Expr | Var Labels | PostfixExpr "=" Expr
SetItem Parser::set_item() {
  SetItem item;
  const std::uint64_t begin = start();
  // Two-token lookahead picks the form: `n = {...}` replaces, `n += {...}` merges, `n:A` sets
  // labels. Anything else, such as `n.age = 3`, is a target read by `postfix(false)`, which takes
  // no label suffix, followed by `=`.
  if (is_variable_token() && (kind(1) == TokKind::Eq || kind(1) == TokKind::PlusEq)) {
    item.variable = variable("a variable");
    // The consumed operator decides the kind: `=` replaces, `+=` merges.
    item.kind = advance().kind == TokKind::Eq ? SetItem::Kind::Replace : SetItem::Kind::Merge;
    item.value = expr();
  } else if (is_variable_token() && kind(1) == TokKind::Colon) {
    item.kind = SetItem::Kind::Labels;
    item.variable = variable("a variable");
    item.labels = label_spec();
  } else {
    item.kind = SetItem::Kind::Property;
    item.target = postfix(false);
    expect(TokKind::Eq, "`=`");
    item.value = expr();
  }
  item.span = Span{begin, prev_end()};
  return item;
}

// Remove := "REMOVE" RemoveItem ("," RemoveItem)*;  RemoveItem := Var Labels | PostfixExpr
Clause Parser::remove_clause() {
  Clause c;
  c.kind = Clause::Kind::Remove;
  const std::uint64_t begin = start();
  advance();
  do {
    RemoveItem item;
    const std::uint64_t item_begin = start();
    // Same lookahead as in SET: `n:A` removes labels, while anything else, such as `n.age`, is
    // read as an expression target.
    if (is_variable_token() && kind(1) == TokKind::Colon) {
      item.is_labels = true;
      item.variable = variable("a variable");
      item.labels = label_spec();
    } else {
      item.expr = postfix(false);
    }
    item.span = Span{item_begin, prev_end()};
    c.remove_items.push_back(std::move(item));
  } while (accept(TokKind::Comma));
  c.span = Span{begin, prev_end()};
  return c;
}

// Delete := "DETACH"? "DELETE" Expr ("," Expr)*
Clause Parser::delete_clause() {
  Clause c;
  c.kind = Clause::Kind::Delete;
  const std::uint64_t begin = start();
  // `flag` records `DETACH`; a `DETACH` without a following `DELETE` fails at `expect_kw`.
  c.flag = accept_kw("DETACH");
  expect_kw("DELETE");
  c.exprs.push_back(expr());
  while (accept(TokKind::Comma)) c.exprs.push_back(expr());
  c.span = Span{begin, prev_end()};
  return c;
}

// With := "WITH" Projection ("WHERE" Expr)?
Clause Parser::with_clause() {
  Clause c;
  c.kind = Clause::Kind::With;
  const std::uint64_t begin = start();
  advance();
  c.projection = projection();
  if (accept_kw("WHERE")) c.where = expr();
  c.span = Span{begin, prev_end()};
  return c;
}

Clause Parser::return_clause() {
  Clause c;
  c.kind = Clause::Kind::Return;
  const std::uint64_t begin = start();
  advance();
  c.projection = projection();
  c.span = Span{begin, prev_end()};
  return c;
}

// Projection := "DISTINCT"? ("*" ("," Item)* | Item ("," Item)*) Order? Skip? Limit?
// Item := Expr ("AS" Var)?;  Order := "ORDER" "BY" Expr Dir? ("," Expr Dir?)*
Projection Parser::projection() {
  Projection p;
  const std::uint64_t begin = start();
  p.distinct = accept_kw("DISTINCT");
  bool first = true;
  do {
    // `*` is taken only as the first item, so `RETURN *, n` parses, but in `RETURN n, *` the `*`
    // reaches `expr` and fails there.
    if (first && accept(TokKind::Star)) {
      p.star = true;
    } else {
      ProjItem item;
      const std::uint64_t item_begin = start();
      item.expr = expr();
      if (accept_kw("AS")) item.alias = variable("a name after `AS`");
      item.span = Span{item_begin, prev_end()};
      p.items.push_back(std::move(item));
    }
    first = false;
  } while (accept(TokKind::Comma));
  if (accept_kw("ORDER")) {
    expect_kw("BY");
    do {
      SortItem s;
      s.expr = expr();
      // A missing direction leaves `dir` at its default; the four spellings are stored apart.
      if (accept_kw("ASC")) s.dir = SortDir::Asc;
      else if (accept_kw("ASCENDING")) s.dir = SortDir::Ascending;
      else if (accept_kw("DESC")) s.dir = SortDir::Desc;
      else if (accept_kw("DESCENDING")) s.dir = SortDir::Descending;
      p.order_by.push_back(std::move(s));
    } while (accept(TokKind::Comma));
  }
  // `SKIP` and `OFFSET` are synonyms. The order SKIP then LIMIT is fixed, so in `LIMIT 1 SKIP 2`
  // the `SKIP` is left over and `program` reports it.
  if (accept_kw("SKIP") || accept_kw("OFFSET")) p.skip = expr();
  if (accept_kw("LIMIT")) p.limit = expr();
  p.span = Span{begin, prev_end()};
  return p;
}

// Call := "CALL" ("(" ImportList ")")? "{" Query "}"
//       | "CALL" Name ("." Name)* ("(" Args? ")")? ("YIELD" ("*" | YieldItems ("WHERE" Expr)?))?
Clause Parser::call_clause() {
  Clause c;
  const std::uint64_t begin = start();
  advance();
  // A subquery is recognised before any of it is parsed: either `{` follows `CALL`, or a `(` whose
  // closer from `match_` is directly followed by `{`. A `(` without a closer falls through to the
  // procedure form.
  const bool braced = kind() == TokKind::LBrace;
  const std::size_t close = kind() == TokKind::LParen ? match_of(pos_) : kNoMatch;
  if (braced || (close != kNoMatch && close + 1 < toks_.size() &&
                 toks_[close + 1].kind == TokKind::LBrace)) {
    // A subquery the extraction did not take (say `CALL (*) { }`): parsed to be refused.
    DepthGuard guard(*this);
    c.kind = Clause::Kind::CallSubquery;
    if (!braced) {
      advance();
      // Import list: `(*)` and `()` add nothing to `exprs`; otherwise each item is an expression.
      if (!accept(TokKind::Star) && kind() != TokKind::RParen) {
        c.exprs.push_back(expr());
        while (accept(TokKind::Comma)) c.exprs.push_back(expr());
      }
      expect(TokKind::RParen, "`)`");
    }
    c.body = braced_query();
    c.span = Span{begin, prev_end()};
    return c;
  }
  c.kind = Clause::Kind::CallProcedure;
  // Dotted procedure name, one part per name: `a.b.c` gives three parts.
  c.name_parts.push_back(name("a procedure name"));
  while (accept(TokKind::Dot)) c.name_parts.push_back(name("a procedure name"));
  if (accept(TokKind::LParen)) {
    DepthGuard guard(*this);
    c.has_args = true;
    if (kind() != TokKind::RParen) {
      c.exprs.push_back(expr());
      while (accept(TokKind::Comma)) c.exprs.push_back(expr());
    }
    expect(TokKind::RParen, "`)`");
  }
  if (accept_kw("YIELD")) {
    // `YIELD *` sets `flag` and stores one item with no expression, spanning the `*` token just
    // consumed.
    if (accept(TokKind::Star)) {
      c.flag = true;
      c.yields.push_back(YieldItem{nullptr, std::nullopt, Span{toks_[pos_ - 1].start, prev_end()}});
    } else {
      do {
        YieldItem y;
        const std::uint64_t item_begin = start();
        y.expr = expr();
        if (accept_kw("AS")) y.alias = variable("a name after `AS`");
        y.span = Span{item_begin, prev_end()};
        c.yields.push_back(std::move(y));
      } while (accept(TokKind::Comma));
      // A `WHERE` is taken only after named yield items, not after `YIELD *`.
      if (accept_kw("WHERE")) c.where = expr();
    }
  }
  c.span = Span{begin, prev_end()};
  return c;
}

// Use := "USE" ...        -- a USE the prepass left in place: read up to the next clause, to
// be refused by the conversion
Clause Parser::use_clause() {
  Clause c;
  c.kind = Clause::Kind::Use;
  const std::uint64_t begin = start();
  advance();
  // Skips tokens up to a statement end, a closing `}`, a clause start or `UNION`. A nested `(`,
  // `[` or `{` is jumped over via `match_`: the cursor lands on its closer, which `advance` then
  // consumes. An unmatched opener, or a stray `)` or `]`, is reported.
  while (kind() != TokKind::End && kind() != TokKind::Semicolon && kind() != TokKind::RBrace &&
         !at_clause_start() && !is_kw("UNION")) {
    if (kind() == TokKind::LParen || kind() == TokKind::LBracket || kind() == TokKind::LBrace) {
      const std::size_t close = match_of(pos_);
      if (close == kNoMatch) unexpected();
      pos_ = close;
    } else if (is_close(kind())) {
      unexpected();
    }
    advance();
  }
  c.span = Span{begin, prev_end()};
  return c;
}

// "{" Query "}"
std::unique_ptr<Query> Parser::braced_query() {
  // The braces count as one nesting level, and the inner `query` must stop exactly at the `}`.
  DepthGuard guard(*this);
  expect(TokKind::LBrace, "`{`");
  auto q = std::make_unique<Query>(query());
  expect(TokKind::RBrace, "`}`");
  return q;
}

}  // namespace detail

// A `ParseFailure` from construction or parsing becomes a one-element diagnostic list; other
// exceptions propagate.
std::expected<Program, std::vector<Diagnostic>> parse(std::string_view text, Budget used) {
  try {
    detail::Parser p(text, used);
    return p.program();
  } catch (detail::ParseFailure& f) {
    return std::unexpected(std::vector<Diagnostic>{std::move(f.diagnostic)});
  }
}

}  // namespace qn_cypher::syntax
