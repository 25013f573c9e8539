// Expressions of the Cypher parser. Precedence, loosest first:
//   OR < XOR < AND < NOT < comparison (= <> < <= > >=, left-nested)
//   < predicates (STARTS WITH, ENDS WITH, CONTAINS, IN, =~, IS [NOT] NULL, IS label, :: type)
//   < + - || < * / % < ^ (left-associative) < unary + - < postfix (.k [i] [a..b] :L) < atom
// so `-2^2` is `(-2)^2`.

#include <algorithm>

#include "qn-cypher/syntax/parser_impl.h"

#include "qn-core/utf8.h"

namespace qn_cypher::syntax::detail {
namespace {

// Value of one hex digit in either case, or -1, which `decode_string` treats as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An absent child counts as height 0, so a leaf seals to height 1.
std::uint32_t height_of(const ExprPtr& e) { return e ? e->height : 0; }

}  // namespace

// Sets only tag and span; callers fill the children and call `seal` last, since the height depends
// on them.
ExprPtr Parser::make(ExprTag tag, Span span) {
  auto e = std::make_unique<Expr>();
  e->tag = tag;
  e->span = span;
  return e;
}

// Computes the node's height from its children and refuses trees higher than the limit.
// Subqueries and patterns count with the highest expression found while they were parsed.
void Parser::seal(Expr& e) {
  // The height is one more than the highest child over every child slot. In `1 + 2 * 3` the leaves
  // have height 1, `2 * 3` has 2 and the sum has 3.
  std::uint32_t h = std::max({height_of(e.a), height_of(e.b), height_of(e.c)});
  for (const auto& x : e.args) h = std::max(h, height_of(x));
  for (const auto& x : e.entries) h = std::max(h, height_of(x.value));
  for (const auto& x : e.map_items) h = std::max(h, height_of(x.value));
  for (const auto& alt : e.alternatives) {
    h = std::max(h, height_of(alt.then));
    for (const auto& w : alt.whens) h = std::max(h, height_of(w));
  }
  // Bodies are not children, so `max_seen_`, which the caller reset before reading the body,
  // stands in for them, plus 4. An EXISTS body whose highest expression has height 3 gives this
  // node height 8.
  if (e.query || !e.parts.empty()) h = std::max(h, max_seen_ + 4);
  e.height = h + 1;
  if (e.height > max_height_) fail("expression nests too deeply", e.span);
  // Recording every sealed height lets an enclosing subquery or pattern see its body's highest
  // expression.
  max_seen_ = std::max(max_seen_, e.height);
}

// The span runs from the left operand's start to the right operand's end; `op_span` holds the
// operator's own span.
ExprPtr Parser::binary(BinaryOp op, ExprPtr l, ExprPtr r, Span op_span) {
  auto e = make(ExprTag::Binary, Span{l->span.start, r->span.end});
  e->binop = op;
  e->op_span = op_span;
  e->a = std::move(l);
  e->b = std::move(r);
  seal(*e);
  return e;
}

ExprPtr Parser::expr() {
  // Each full expression, including every one nested in brackets or arguments, counts one level
  // against `kMaxDepth`.
  DepthGuard guard(*this);
  return or_expr();
}

// Operator chains are loops, so `a OR b OR c` builds `(a OR b) OR c` without recursion; only the
// height check in `seal` bounds such chains. The XOR and AND levels below work the same way.
ExprPtr Parser::or_expr() {
  ExprPtr l = xor_expr();
  while (is_kw("OR")) {
    const Token& op = advance();
    l = binary(BinaryOp::Or, std::move(l), xor_expr(), Span{op.start, op.end});
  }
  return l;
}

ExprPtr Parser::xor_expr() {
  ExprPtr l = and_expr();
  while (is_kw("XOR")) {
    const Token& op = advance();
    l = binary(BinaryOp::Xor, std::move(l), and_expr(), Span{op.start, op.end});
  }
  return l;
}

ExprPtr Parser::and_expr() {
  ExprPtr l = not_expr();
  while (is_kw("AND")) {
    const Token& op = advance();
    l = binary(BinaryOp::And, std::move(l), not_expr(), Span{op.start, op.end});
  }
  return l;
}

// NotExpr := "NOT"* Comparison        -- a loop: repeated NOTs add no recursion
ExprPtr Parser::not_expr() {
  // The NOT start offsets are kept, then nodes are wrapped from the innermost outward. For `NOT
  // NOT x` the inner node spans from the second NOT and the outer one from the first.
  std::vector<std::uint64_t> nots;
  while (is_kw("NOT")) nots.push_back(advance().start);
  ExprPtr e = comparison();
  for (auto it = nots.rbegin(); it != nots.rend(); ++it) {
    auto n = make(ExprTag::Unary, Span{*it, e->span.end});
    n->unop = UnaryOp::Not;
    n->a = std::move(e);
    seal(*n);
    e = std::move(n);
  }
  return e;
}

// Comparison := Predicate (("=" | "<>" | "<" | "<=" | ">" | ">=") Predicate)*   left-nested
ExprPtr Parser::comparison() {
  // `a < b < c` becomes `(a < b) < c`; no chained-comparison form is built.
  ExprPtr l = predicate();
  for (;;) {
    BinaryOp op;
    switch (kind()) {
      case TokKind::Eq: op = BinaryOp::Eq; break;
      case TokKind::Ne: op = BinaryOp::Ne; break;
      case TokKind::Lt: op = BinaryOp::Lt; break;
      case TokKind::Le: op = BinaryOp::Le; break;
      case TokKind::Gt: op = BinaryOp::Gt; break;
      case TokKind::Ge: op = BinaryOp::Ge; break;
      default: return l;
    }
    const Token& t = advance();
    l = binary(op, std::move(l), predicate(), Span{t.start, t.end});
  }
}

// Predicate := Additive ( ("STARTS" "WITH" | "ENDS" "WITH" | "CONTAINS" | "IN" | "=~") Additive
//            | "IS" "NOT"? ("NULL" | "::" Type | "TYPED" Type | NF? "NORMALIZED" | ":"? Label)
//            | "::" Type )*
ExprPtr Parser::predicate() {
  ExprPtr l = additive();
  for (;;) {
    // `begin` is the start of the operand built so far, so every test added in this round spans
    // from there.
    const std::uint64_t begin = l->span.start;
    const Token& t = peek();
    BinaryOp op;
    std::uint64_t op_end = t.end;
    // Two-word operators need the second word checked by lookahead; `op_end` stretches the
    // operator span over both words.
    if (is_kw("STARTS") && is_kw("WITH", 1)) {
      op = BinaryOp::StartsWith;
      op_end = peek(1).end;
      advance();
    } else if (is_kw("ENDS") && is_kw("WITH", 1)) {
      op = BinaryOp::EndsWith;
      op_end = peek(1).end;
      advance();
    } else if (is_kw("CONTAINS")) {
      op = BinaryOp::Contains;
    } else if (is_kw("IN")) {
      op = BinaryOp::In;
    } else if (kind() == TokKind::RegexMatch) {
      op = BinaryOp::Regex;
    } else if (kind() == TokKind::ColonColon) {
      // `x :: INTEGER` is a type test without `IS`, never negated.
      advance();
      l = type_test(std::move(l), false, begin);
      continue;
    } else if (is_kw("IS")) {
      advance();
      const bool negated = accept_kw("NOT");
      // `IS NOT NULL` gives an `IsNull` node with `flag` set.
      if (accept_kw("NULL")) {
        auto e = make(ExprTag::IsNull, Span{begin, prev_end()});
        e->flag = negated;
        e->a = std::move(l);
        seal(*e);
        l = std::move(e);
        continue;
      }
      // `TYPED` counts as a type test only when a type word or `NULL` follows it; otherwise the
      // word goes on to the label test below.
      if (kind() == TokKind::ColonColon ||
          (is_word("TYPED") && (kind(1) == TokKind::Ident || is_kw("NULL", 1)))) {
        advance();
        l = type_test(std::move(l), negated, begin);
        continue;
      }
      // `IS NORMALIZED`, optionally preceded by a normal-form word, gives a `TypeTest` node with
      // no type read; the normal form is not stored.
      if (is_word("NORMALIZED") || ((is_word("NFC") || is_word("NFD") || is_word("NFKC") || is_word("NFKD")) &&
                                    is_word("NORMALIZED", 1))) {
        if (!is_word("NORMALIZED")) advance();
        advance();
        auto e = make(ExprTag::TypeTest, Span{begin, prev_end()});
        e->flag = negated;
        e->a = std::move(l);
        seal(*e);
        l = std::move(e);
        continue;
      }
      // `x IS :A` or `x IS A`: the label test in its IS form.
      auto e = make(ExprTag::LabelTest, Span{begin, 0});
      if (kind() == TokKind::Colon) {
        e->label = label_spec();
      } else {
        if (!is_label_start(0)) unexpected();
        e->label = std::make_unique<LabelExpr>(label_or());
      }
      e->span.end = prev_end();
      e->flag = negated;
      e->is_form = true;
      e->a = std::move(l);
      seal(*e);
      l = std::move(e);
      continue;
    } else {
      return l;
    }
    // Consumes the operator, or the second word of a two-word one. `t` still refers to the first
    // token, so the operator span covers the whole operator.
    advance();
    l = binary(op, std::move(l), additive(), Span{t.start, op_end});
  }
}

// Type := Word+ ("<" ... ">")? ("NOT" "NULL")? ("|" Type)*      -- read leniently, then refused
void Parser::type_name() {
  // Type words are identifiers or the keyword `NULL`, with at least one per alternative. Nothing
  // is stored; the type only has to be read to its end.
  auto is_type_word = [&] { return kind() == TokKind::Ident || is_kw("NULL"); };
  do {
    if (!is_type_word()) unexpected();
    while (is_type_word()) advance();
    // Angle brackets nest types, as in `LIST<INTEGER>`, and each level counts against the depth
    // limit.
    if (kind() == TokKind::Lt) {
      DepthGuard guard(*this);
      advance();
      type_name();
      while (accept(TokKind::Comma)) type_name();
      expect(TokKind::Gt, "`>`");
    }
    if (is_kw("NOT") && is_kw("NULL", 1)) {
      advance();
      advance();
    }
  } while (accept(TokKind::Pipe));
}

// The operand is already parsed and `begin` is its start, so the node spans both the operand and
// the type.
ExprPtr Parser::type_test(ExprPtr operand, bool negated, std::uint64_t begin) {
  type_name();
  auto e = make(ExprTag::TypeTest, Span{begin, prev_end()});
  e->flag = negated;
  e->a = std::move(operand);
  seal(*e);
  return e;
}

// Additive := Multiplicative (("+" | "-" | "||") Multiplicative)*
ExprPtr Parser::additive() {
  ExprPtr l = multiplicative();
  for (;;) {
    BinaryOp op;
    if (kind() == TokKind::Plus) op = BinaryOp::Add;
    else if (kind() == TokKind::Minus) op = BinaryOp::Sub;
    else if (kind() == TokKind::PipePipe) op = BinaryOp::Concat;
    else return l;
    // Left-nested like the other chains: `a - b - c` is `(a - b) - c`.
    const Token& t = advance();
    l = binary(op, std::move(l), multiplicative(), Span{t.start, t.end});
  }
}

// Multiplicative := Power (("*" | "/" | "%") Power)*
ExprPtr Parser::multiplicative() {
  ExprPtr l = power();
  for (;;) {
    BinaryOp op;
    if (kind() == TokKind::Star) op = BinaryOp::Mul;
    else if (kind() == TokKind::Slash) op = BinaryOp::Div;
    else if (kind() == TokKind::Percent) op = BinaryOp::Mod;
    else return l;
    const Token& t = advance();
    l = binary(op, std::move(l), power(), Span{t.start, t.end});
  }
}

// Power := Unary ("^" Unary)*          -- left-associative
ExprPtr Parser::power() {
  // Also left-nested: `2 ^ 3 ^ 2` is `(2 ^ 3) ^ 2`, that is 64 rather than 512.
  ExprPtr l = unary();
  while (kind() == TokKind::Caret) {
    const Token& t = advance();
    l = binary(BinaryOp::Pow, std::move(l), unary(), Span{t.start, t.end});
  }
  return l;
}

// Unary := ("+" | "-")* Postfix         -- a loop, like NOT
ExprPtr Parser::unary() {
  std::vector<const Token*> signs;
  while (kind() == TokKind::Plus || kind() == TokKind::Minus) signs.push_back(&advance());
  ExprPtr e = postfix(true);
  // Signs are applied innermost first, so `- + x` becomes `-(+x)` and the outer node spans from
  // the first sign.
  for (auto it = signs.rbegin(); it != signs.rend(); ++it) {
    auto n = make(ExprTag::Unary, Span{(*it)->start, e->span.end});
    n->unop = (*it)->kind == TokKind::Plus ? UnaryOp::Plus : UnaryOp::Minus;
    n->a = std::move(e);
    seal(*n);
    e = std::move(n);
  }
  return e;
}

// Postfix := Atom ("." Name | "[" Expr "]" | "[" Expr? ".." Expr? "]" | Labels)*
ExprPtr Parser::postfix(bool allow_labels) {
  // Suffixes are applied in a loop, each wrapping the expression built so far: `a.b[0]` is an
  // index on a property.
  ExprPtr e = atom();
  for (;;) {
    const std::uint64_t begin = e->span.start;
    // A `.` not followed by a name is left for the caller.
    if (kind() == TokKind::Dot && is_name(1)) {
      advance();
      auto p = make(ExprTag::Property, Span{begin, 0});
      p->ident = name("a property key");
      p->span.end = prev_end();
      p->a = std::move(e);
      seal(*p);
      e = std::move(p);
    } else if (kind() == TokKind::LBracket) {
      DepthGuard guard(*this);
      advance();
      // `bar_ends_expr_` is saved, cleared for the bracket's contents and restored after `]`.
      // Every delimited construct below does the same.
      const bool saved = bar_ends_expr_;
      bar_ends_expr_ = false;
      ExprPtr from;
      // `[..b]` leaves `from` empty, `[a..]` leaves `c` empty, and `[a]` without `..` is an index.
      if (kind() != TokKind::DotDot) from = expr();
      ExprPtr node;
      if (accept(TokKind::DotDot)) {
        node = make(ExprTag::Slice, Span{begin, 0});
        node->b = std::move(from);
        if (kind() != TokKind::RBracket) node->c = expr();
      } else {
        node = make(ExprTag::Index, Span{begin, 0});
        node->b = std::move(from);
      }
      expect(TokKind::RBracket, "`]`");
      bar_ends_expr_ = saved;
      node->span.end = prev_end();
      node->a = std::move(e);
      seal(*node);
      e = std::move(node);
    } else if (allow_labels && kind() == TokKind::Colon && is_label_start(1)) {
      auto t = make(ExprTag::LabelTest, Span{begin, 0});
      t->label = label_spec();
      t->span.end = prev_end();
      t->a = std::move(e);
      seal(*t);
      e = std::move(t);
    } else {
      return e;
    }
  }
}

ExprPtr Parser::literal_token() {
  const TokKind k = kind();
  if (k != TokKind::Integer && k != TokKind::Float && k != TokKind::String && k != TokKind::Param) unexpected();
  const Token& t = advance();
  const Span sp{t.start, t.end};
  const std::string_view text = text_of(t);
  switch (t.kind) {
    case TokKind::Integer: {
      auto e = make(ExprTag::Integer, sp);
      e->text = std::string(text);
      // Numeric text is kept unconverted; an integer also keeps the lexer's radix.
      e->radix = t.radix;
      seal(*e);
      return e;
    }
    case TokKind::Float: {
      auto e = make(ExprTag::Float, sp);
      e->text = std::string(text);
      seal(*e);
      return e;
    }
    case TokKind::String: {
      auto e = make(ExprTag::String, sp);
      e->text = decode_string(t);
      seal(*e);
      return e;
    }
    case TokKind::Param: {
      auto e = make(ExprTag::Parameter, sp);
      // A backquoted name after `$` is decoded like a quoted identifier by moving the token start
      // past the `$`, doubled backquotes included; a plain name only loses the `$`.
      if (text.size() > 1 && text[1] == '`') {
        Token inner = t;
        inner.kind = TokKind::QuotedIdent;
        inner.start += 1;
        e->text = ident_of(inner).text;
      } else {
        e->text = std::string(text.substr(1));
      }
      seal(*e);
      return e;
    }
    default:
      unexpected();
  }
}

// Decodes `\\ \' \" \b \f \n \r \t \uXXXX \UXXXXXXXX`; any other escape is an error.
std::string Parser::decode_string(const Token& t) const {
  // The body excludes both quotes; source offsets for error spans are rebuilt as `t.start + 1 +
  // i`.
  const std::string_view body = text_of(t).substr(1, t.end - t.start - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out.push_back(body[i]);
      continue;
    }
    const std::uint64_t esc_at = t.start + 1 + i;
    // A backslash as the body's last character escapes nothing.
    if (i + 1 >= body.size()) fail("invalid escape sequence `\\`", Span{esc_at, esc_at + 1});
    const char c = body[++i];
    switch (c) {
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u':
      case 'U': {
        const std::size_t n = c == 'u' ? 4 : 8;
        char32_t cp = 0;
        bool ok = true;
        for (std::size_t k = 1; ok && k <= n; ++k) {
          const int v = i + k < body.size() ? hex_value(body[i + k]) : -1;
          if (v < 0) ok = false;
          else cp = cp * 16 + static_cast<char32_t>(v);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          const std::uint64_t end = std::min<std::uint64_t>(esc_at + 2 + n, t.end - 1);
          fail("invalid escape sequence `" + std::string(src_.substr(esc_at, end - esc_at)) + "`",
               Span{esc_at, end});
        }
        qn_core::utf8::append(out, cp);
        // Skips the digits; the loop's own increment then moves past the last one.
        i += n;
        break;
      }
      default: {
        // Show the whole character after the backslash, multi-byte ones included.
        std::size_t len = 1;
        while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80) ++len;
        fail("invalid escape sequence `\\" + std::string(body.substr(i, len)) + "`",
             Span{esc_at, esc_at + 1 + len});
      }
    }
  }
  return out;
}

ExprPtr Parser::atom() {
  const Token& t = peek();
  const std::uint64_t begin = t.start;
  switch (t.kind) {
    case TokKind::Integer:
    case TokKind::Float:
    case TokKind::String:
    case TokKind::Param:
      return literal_token();
    case TokKind::LBracket:
      return list_like();
    case TokKind::LBrace:
      return map_literal();
    case TokKind::LParen:
      return paren_or_pattern();
    default:
      break;
  }
  if (t.kind == TokKind::Keyword) {
    if (is_kw("NULL") || is_kw("TRUE") || is_kw("FALSE")) {
      advance();
      // The node starts as `Null` and is retagged: `true` and `false` become `Bool`, with `flag`
      // holding the value.
      auto e = make(ExprTag::Null, Span{t.start, t.end});
      const std::string_view w = text_of(t);
      e->tag = word_is(w, "NULL") ? ExprTag::Null : ExprTag::Bool;
      e->flag = word_is(w, "TRUE");
      seal(*e);
      return e;
    }
    if (is_kw("CASE")) return case_expr();
    // `EXISTS`, `COUNT` and `COLLECT` start a subquery only when `{` follows; before `(` they are
    // read as function calls below.
    if (kind(1) == TokKind::LBrace) {
      if (is_kw("EXISTS")) return subquery_expr(ExprTag::ExistsSubquery);
      if (is_kw("COUNT")) return subquery_expr(ExprTag::CountSubquery);
      if (is_kw("COLLECT")) return subquery_expr(ExprTag::CollectSubquery);
    }
  }
  const bool plain = t.kind == TokKind::Ident || t.kind == TokKind::Keyword;
  if (plain && kind(1) == TokKind::LParen) {
    const std::string_view w = text_of(t);
    const bool quantifier_word =
        word_is(w, "ALL") || word_is(w, "ANY") || word_is(w, "NONE") || word_is(w, "SINGLE");
    // Quantifier and reduce forms are recognised by four-token lookahead, as in `any(x IN ...` and
    // `reduce(s = ...`. Without that shape, the word goes on to the checks below.
    if (quantifier_word && is_variable_token(2) && is_kw("IN", 3)) return quantifier_expr();
    if (word_is(w, "REDUCE") && is_variable_token(2) && kind(3) == TokKind::Eq) return reduce_expr();
  }
  // Function call: Name ("." Name)* "("
  if (is_name()) {
    std::size_t k = 0;
    while (is_name(k) && kind(k + 1) == TokKind::Dot && is_name(k + 2)) k += 2;
    const bool call = is_name(k) && kind(k + 1) == TokKind::LParen &&
                      (k > 0 || t.kind != TokKind::Keyword || is_kw("COUNT") || is_kw("COLLECT") ||
                       is_kw("EXISTS") || is_kw("ALL"));
    if (call) {
      std::vector<Ident> parts;
      parts.push_back(ident_of(advance()));
      while (kind() == TokKind::Dot) {
        advance();
        parts.push_back(ident_of(advance()));
      }
      return function_call(std::move(parts), begin);
    }
  }
  if (is_variable_token()) {
    auto e = make(ExprTag::Variable, Span{t.start, t.end});
    e->ident = ident_of(advance());
    seal(*e);
    // A variable directly followed by `{` is a map projection such as `n {.name}`.
    if (kind() == TokKind::LBrace) return map_projection(std::move(e));
    return e;
  }
  unexpected();
}

// Call := Name ("." Name)* "(" "DISTINCT"? (Expr ("," Expr)* | "*")? ")"     -- `*` only in count
ExprPtr Parser::function_call(std::vector<Ident> parts, std::uint64_t begin) {
  DepthGuard guard(*this);
  auto e = make(ExprTag::FunctionCall, Span{begin, 0});
  // `count(*)` is special only for a single unquoted `count`; for other names a `*` argument is
  // read by `expr`.
  const bool is_count = parts.size() == 1 && word_is(parts[0].text, "COUNT") && !parts[0].quoted;
  e->name_parts = std::move(parts);
  expect(TokKind::LParen, "`(`");
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  e->flag = accept_kw("DISTINCT");
  // `*` must be followed directly by `)`. `count(DISTINCT *)` also gets here, since `DISTINCT` was
  // taken first.
  if (is_count && kind() == TokKind::Star && kind(1) == TokKind::RParen) {
    const Token& s = advance();
    auto star = make(ExprTag::Star, Span{s.start, s.end});
    seal(*star);
    e->args.push_back(std::move(star));
  } else if (kind() != TokKind::RParen) {
    e->args.push_back(expr());
    while (accept(TokKind::Comma)) e->args.push_back(expr());
  }
  expect(TokKind::RParen, "`)`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// Quantifier := ("all" | "any" | "none" | "single") "(" Var "IN" Expr "WHERE" Expr ")"
ExprPtr Parser::quantifier_expr() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  auto e = make(ExprTag::Quantifier, Span{begin, 0});
  // The word is stored in lower case whatever its spelling: `Any` and `ANY` both give `any`.
  std::string word = upper_ascii(text_of(advance()));
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  e->text = word;
  expect(TokKind::LParen, "`(`");
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  e->ident = variable("a variable");
  expect_kw("IN");
  e->a = expr();
  expect_kw("WHERE");
  e->b = expr();
  expect(TokKind::RParen, "`)`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// Reduce := "reduce" "(" Var "=" Expr "," Var "IN" Expr "|" Expr ")"
ExprPtr Parser::reduce_expr() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  auto e = make(ExprTag::Reduce, Span{begin, 0});
  advance();
  expect(TokKind::LParen, "`(`");
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  e->ident = variable("a variable");
  expect(TokKind::Eq, "`=`");
  e->a = expr();
  expect(TokKind::Comma, "`,`");
  e->ident2 = variable("a variable");
  expect_kw("IN");
  // `bar_ends_expr_` is set only while the list expression before the `|` is read, and cleared
  // before the mapping expression.
  bar_ends_expr_ = true;
  e->b = expr();
  bar_ends_expr_ = false;
  expect(TokKind::Pipe, "`|`");
  e->c = expr();
  expect(TokKind::RParen, "`)`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// "[" "]" | "[" Var "IN" Expr ("WHERE" Expr)? ("|" Expr)? "]"
// | "[" (Var "=")? Pattern ("WHERE" Expr)? "|" Expr "]" | "[" Expr ("," Expr)* "]"
ExprPtr Parser::list_like() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  advance();
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  ExprPtr e;
  // Three forms share the `[`. `x IN` starts a comprehension. A pattern start (a `(` passing
  // `pattern_follows`, or `p = (`) is a pattern comprehension only if a `|` stands directly inside
  // the brackets. Anything else is a list; `pos_ - 1` is the `[` just consumed.
  if (is_variable_token() && is_kw("IN", 1)) {
    e = make(ExprTag::ListComprehension, Span{begin, 0});
    e->ident = variable("a variable");
    advance();
    bar_ends_expr_ = true;
    e->a = expr();
    if (accept_kw("WHERE")) e->b = expr();
    bar_ends_expr_ = false;
    if (accept(TokKind::Pipe)) e->c = expr();
  } else if (((kind() == TokKind::LParen && pattern_follows(pos_)) ||
              (is_variable_token() && kind(1) == TokKind::Eq && kind(2) == TokKind::LParen)) &&
             bar_before_close(pos_ - 1)) {
    e = make(ExprTag::PatternComprehension, Span{begin, 0});
    // The outer `max_seen_` is set aside so `seal` measures only this pattern's body, then merged
    // back.
    const std::uint32_t outer_seen = max_seen_;
    max_seen_ = 0;
    e->parts.push_back(pattern_part(true));
    bar_ends_expr_ = true;
    if (accept_kw("WHERE")) e->b = expr();
    bar_ends_expr_ = false;
    expect(TokKind::Pipe, "`|`");
    e->c = expr();
    e->span.end = start();
    expect(TokKind::RBracket, "`]`");
    e->span.end = prev_end();
    seal(*e);
    max_seen_ = std::max(max_seen_, outer_seen);
    bar_ends_expr_ = saved;
    return e;
  } else {
    e = make(ExprTag::List, Span{begin, 0});
    if (kind() != TokKind::RBracket) {
      e->args.push_back(expr());
      while (accept(TokKind::Comma)) e->args.push_back(expr());
    }
  }
  expect(TokKind::RBracket, "`]`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// Whether a `|` stands directly inside the bracket at `open` (not inside nested brackets):
// `[(a)-->(b) | b]` is a pattern comprehension, `[(a)-->(b)]` a list holding a pattern predicate.
bool Parser::bar_before_close(std::size_t open) const {
  // Scans only the bracket's own level: nested groups are jumped over via `match_`, and an
  // unmatched opener gives false.
  const std::size_t close = match_of(open);
  if (close == static_cast<std::size_t>(-1)) return false;
  for (std::size_t i = open + 1; i < close; ++i) {
    const TokKind k = toks_[i].kind;
    if (k == TokKind::Pipe) return true;
    if (k == TokKind::LParen || k == TokKind::LBracket || k == TokKind::LBrace) {
      const std::size_t inner = match_of(i);
      if (inner == static_cast<std::size_t>(-1)) return false;
      i = inner;
    }
  }
  return false;
}

// Map := "{" (Name ":" Expr ("," Name ":" Expr)*)? "}"
ExprPtr Parser::map_literal() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  auto e = make(ExprTag::Map, Span{begin, 0});
  expect(TokKind::LBrace, "`{`");
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  if (kind() != TokKind::RBrace) {
    do {
      MapEntry entry;
      // Keys are names, keywords included; a string is not accepted as a key.
      entry.key = name("a map key");
      expect(TokKind::Colon, "`:`");
      entry.value = expr();
      e->entries.push_back(std::move(entry));
    } while (accept(TokKind::Comma));
  }
  expect(TokKind::RBrace, "`}`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// MapProjection := Var "{" (MapProjItem ("," MapProjItem)*)? "}"
// MapProjItem := "." Name | "." "*" | Name ":" Expr | Var
ExprPtr Parser::map_projection(ExprPtr base) {
  DepthGuard guard(*this);
  auto e = make(ExprTag::MapProjection, Span{base->span.start, 0});
  e->a = std::move(base);
  expect(TokKind::LBrace, "`{`");
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  if (kind() != TokKind::RBrace) {
    do {
      MapProjItem item;
      const std::uint64_t item_begin = start();
      // Item forms by lookahead: `.*` for all properties, `.k` for one, `k: expr` for a computed
      // entry, and a bare name for a variable.
      if (accept(TokKind::Dot)) {
        if (accept(TokKind::Star)) {
          item.kind = MapProjItem::Kind::AllProperties;
        } else {
          item.kind = MapProjItem::Kind::Property;
          item.name = name("a property key");
        }
      } else if (is_name() && kind(1) == TokKind::Colon) {
        item.kind = MapProjItem::Kind::Literal;
        item.name = name("a map key");
        advance();
        item.value = expr();
      } else {
        item.kind = MapProjItem::Kind::Variable;
        item.name = variable("a map projection item");
      }
      item.span = Span{item_begin, prev_end()};
      e->map_items.push_back(std::move(item));
    } while (accept(TokKind::Comma));
  }
  expect(TokKind::RBrace, "`}`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// "(" Pattern ")"-led relationship chain used as a predicate, else "(" Expr ")". The
// pattern is tried only when a relationship follows the matching `)`; if it does not parse
// as a pattern, the text is read again as an expression. A position whose pattern failed is
// never tried again: nested guesses that all fail would otherwise cost 2^depth.
ExprPtr Parser::paren_or_pattern() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  // The attempt snapshots the cursor, depth, highest seen height and bar flag. It restores all of
  // them before the expression reading, whether the pattern threw or merely held no relationship.
  if (!pattern_failed_[pos_] && pattern_follows(pos_)) {
    const std::size_t saved_pos = pos_;
    const unsigned saved_depth = depth_;
    const std::uint32_t saved_seen = max_seen_;
    const bool saved_bar = bar_ends_expr_;
    try {
      max_seen_ = 0;
      bar_ends_expr_ = false;
      PatternPart part = pattern_part(false);
      bool has_rel = false;
      // A lone node such as `(n)` is no predicate, so it too is reread as a parenthesised
      // expression.
      for (const auto& el : part.elements) has_rel = has_rel || el.kind == PatternElement::Kind::Rel;
      if (has_rel) {
        auto e = make(ExprTag::PatternPredicate, part.span);
        e->parts.push_back(std::move(part));
        seal(*e);
        max_seen_ = std::max(max_seen_, saved_seen);
        bar_ends_expr_ = saved_bar;
        return e;
      }
    } catch (const ParseFailure&) {
      // not a pattern after all: read it as an expression below
    }
    // Marked in both fall-through cases, so a later visit to this `(`, after an outer guess fails,
    // goes straight to the expression reading.
    pattern_failed_[saved_pos] = true;
    pos_ = saved_pos;
    depth_ = saved_depth;
    max_seen_ = saved_seen;
    bar_ends_expr_ = saved_bar;
  }
  // Consumes `(`; the contents are one full expression.
  advance();
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  auto e = make(ExprTag::Paren, Span{begin, 0});
  e->a = expr();
  expect(TokKind::RParen, "`)`");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// Case := "CASE" Expr? ("WHEN" Expr ("," Expr)* "THEN" Expr)+ ("ELSE" Expr)? "END"
ExprPtr Parser::case_expr() {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  advance();
  auto e = make(ExprTag::Case, Span{begin, 0});
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  // An operand, as in `CASE x WHEN 1 ...`, is stored in `a`. The second check then reports a
  // missing `WHEN` after it.
  if (!is_kw("WHEN")) e->a = expr();
  if (!is_kw("WHEN")) expect_kw("WHEN");
  while (is_kw("WHEN")) {
    CaseAlt alt;
    alt.span.start = advance().start;
    // One alternative may list several comma-separated `WHEN` values sharing one `THEN`.
    alt.whens.push_back(expr());
    while (accept(TokKind::Comma)) alt.whens.push_back(expr());
    expect_kw("THEN");
    alt.then = expr();
    alt.span.end = prev_end();
    e->alternatives.push_back(std::move(alt));
  }
  if (accept_kw("ELSE")) e->b = expr();
  expect_kw("END");
  bar_ends_expr_ = saved;
  e->span.end = prev_end();
  seal(*e);
  return e;
}

// ("EXISTS" | "COUNT" | "COLLECT") "{" (Query | Pattern ("," Pattern)* ("WHERE" Expr)?) "}"
// EXISTS with patterns becomes a query holding one MATCH clause; COUNT and COLLECT bodies are
// only skipped, balanced, since they are refused.
ExprPtr Parser::subquery_expr(ExprTag tag) {
  DepthGuard guard(*this);
  const std::uint64_t begin = start();
  advance();
  auto e = make(tag, Span{begin, 0});
  const std::uint32_t outer_seen = max_seen_;
  const bool saved = bar_ends_expr_;
  bar_ends_expr_ = false;
  max_seen_ = 0;
  // COUNT and COLLECT bodies are jumped over in one step through `match_`, without reading their
  // contents; an unclosed `{` fails here with its own message.
  if (tag != ExprTag::ExistsSubquery) {
    const std::size_t close = match_of(pos_);
    if (close == static_cast<std::size_t>(-1)) {
      const Token& brace = peek();
      fail("unclosed delimiter `{`", Span{brace.start, brace.end});
    }
    pos_ = close;
    advance();
  } else {
    expect(TokKind::LBrace, "`{`");
    // An EXISTS body is a full query when it begins with a clause keyword. Otherwise its patterns
    // and optional `WHERE` are wrapped in a one-clause MATCH query whose spans are those of the
    // patterns.
    if (at_clause_start()) {
      e->query = std::make_unique<Query>(query());
    } else {
      Clause m;
      m.kind = Clause::Kind::Match;
      const std::uint64_t match_begin = start();
      m.parts = pattern_list();
      if (accept_kw("WHERE")) m.where = expr();
      m.span = Span{match_begin, prev_end()};
      e->query = std::make_unique<Query>();
      e->query->first.clauses.push_back(std::move(m));
      e->query->first.span = e->query->first.clauses.front().span;
      e->query->span = e->query->first.span;
    }
    expect(TokKind::RBrace, "`}`");
  }
  e->span.end = prev_end();
  seal(*e);
  // The body's heights were measured from zero; merging back keeps the outer maximum for enclosing
  // bodies.
  max_seen_ = std::max(max_seen_, outer_seen);
  bar_ends_expr_ = saved;
  return e;
}

}  // namespace qn_cypher::syntax::detail
