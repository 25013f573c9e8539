#pragma once

// Internal to the parser's .cpp files.
//
// The descent reports its first error by throwing `ParseFailure`, which `parse()` catches:
// the exception never leaves the parser, and it lets the pattern-or-expression guess at `(`
// back out cleanly. Every recursion goes through `DepthGuard`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/syntax/lexer.h"
#include "qn-cypher/syntax/parser.h"
#include "qn-cypher/syntax/tree.h"

namespace qn_cypher::syntax::detail {

struct ParseFailure {
  Diagnostic diagnostic;
};

class Parser {
 public:
  Parser(std::string_view text, Budget used);

  Program program();

 private:
  friend class DepthGuard;

  // --- tokens ---
  const Token& peek(std::size_t k = 0) const;
  TokKind kind(std::size_t k = 0) const { return peek(k).kind; }
  std::string_view text_of(const Token& t) const { return t.text(src_); }
  bool is_kw(std::string_view upper, std::size_t k = 0) const;
  bool is_word(std::string_view upper, std::size_t k = 0) const;  // keyword or plain ident
  bool is_name(std::size_t k = 0) const;  // Ident, QuotedIdent or Keyword
  bool accept(TokKind k);
  bool accept_kw(std::string_view upper);
  const Token& expect(TokKind k, std::string_view what);
  void expect_kw(std::string_view upper);
  const Token& advance();
  std::uint64_t start() const { return peek().start; }
  std::uint64_t prev_end() const;
  [[noreturn]] void fail(std::string message, Span span) const;
  [[noreturn]] void unexpected() const;
  Ident name(std::string_view what);       // any name token, keywords included
  Ident variable(std::string_view what);   // plain or backquoted identifier (or a soft keyword)
  bool is_variable_token(std::size_t k = 0) const;
  Ident ident_of(const Token& t) const;
  std::size_t match_of(std::size_t index) const;  // matching closer, or npos

  // --- queries and clauses (parser.cpp) ---
  Statement statement();
  Query query();
  SingleQuery single_query();
  bool at_clause_start() const;
  Clause clause();
  Clause match_clause();
  void hints();
  Clause unwind_clause();
  Clause create_clause();
  Clause merge_clause();
  Clause set_clause();
  Clause remove_clause();
  Clause delete_clause();
  Clause with_clause();
  Clause return_clause();
  Clause call_clause();
  Clause use_clause();
  std::vector<SetItem> set_items();
  SetItem set_item();
  RemoveItem remove_item();
  Projection projection();
  std::unique_ptr<Query> braced_query();

  // --- patterns (parser_pattern.cpp) ---
  std::vector<PatternPart> pattern_list();
  PatternPart pattern_part(bool allow_variable);
  std::optional<Span> selector();
  void elements(std::vector<PatternElement>& out);
  PatternElement node_or_paren();
  NodePattern node_pattern();
  PatternElement rel_pattern();
  std::optional<Span> quantifier();
  bool is_rel_start(std::size_t index) const;
  bool pattern_follows(std::size_t lparen_index) const;
  std::unique_ptr<LabelExpr> label_spec();
  LabelExpr label_or();
  LabelExpr label_and();
  LabelExpr label_not();
  LabelExpr label_atom();
  bool is_label_start(std::size_t k) const;

  // --- expressions (parser_expr.cpp) ---
  ExprPtr expr();
  ExprPtr or_expr();
  ExprPtr xor_expr();
  ExprPtr and_expr();
  ExprPtr not_expr();
  ExprPtr comparison();
  ExprPtr predicate();
  ExprPtr additive();
  ExprPtr multiplicative();
  ExprPtr power();
  ExprPtr unary();
  ExprPtr postfix(bool allow_labels);
  ExprPtr atom();
  ExprPtr literal_token();
  ExprPtr list_like();
  bool bar_before_close(std::size_t open) const;
  ExprPtr map_literal();
  ExprPtr map_projection(ExprPtr base);
  ExprPtr paren_or_pattern();
  ExprPtr case_expr();
  ExprPtr function_call(std::vector<Ident> parts, std::uint64_t begin);
  ExprPtr quantifier_expr();
  ExprPtr reduce_expr();
  ExprPtr subquery_expr(ExprTag tag);
  ExprPtr type_test(ExprPtr operand, bool negated, std::uint64_t begin);
  void type_name();
  ExprPtr binary(BinaryOp op, ExprPtr l, ExprPtr r, Span op_span);
  ExprPtr make(ExprTag tag, Span span);
  void seal(Expr& e);
  std::string decode_string(const Token& t) const;

  std::string_view src_;
  std::vector<Token> toks_;
  std::vector<std::size_t> match_;
  std::vector<bool> pattern_failed_;  // `(` positions whose pattern guess failed
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned max_height_ = kMaxHeight;
  std::uint32_t max_seen_ = 0;   // highest expression in the construct being parsed
  bool bar_ends_expr_ = false;   // inside `[x IN l WHERE p | e]`: `|` is not a label alternative
};

// Counts one level of nesting for its lifetime; past kMaxDepth the parse fails at the
// current token.
class DepthGuard {
 public:
  explicit DepthGuard(Parser& p);
  ~DepthGuard() { --p_.depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Parser& p_;
};

std::string upper_ascii(std::string_view s);

}  // namespace qn_cypher::syntax::detail
