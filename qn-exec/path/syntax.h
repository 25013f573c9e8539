#pragma once

// The path expression language: text to PathExpr.
//
//   path        := alternative WS* END
//   alternative := sequence ("|" sequence)*          two or more: one Alt
//   sequence    := unary ("/" unary)*                 two or more: one Seq
//   unary       := "^" unary | element
//   element     := primary ("*" | "+" | "?" | "{" n "}" | "{" n "," "}" | "{" n "," m "}")*
//   primary     := "(" alternative ")" | "<" any text up to ">" ">" | name
//   name        := (ASCII letter | "_" | non-ASCII) (ASCII letter | digit | "%-._:" | non-ASCII)*
//
// White space (space, tab, line feed, form feed, carriage return) may stand before every token.
// A name "p:local" resolves through the fixed prefixes qn, sys, rdf and xsd without the
// database vocabulary, through the vocabulary's prefixes otherwise; a name without ":" lies in
// the vocabulary's default namespace. Errors are Parse errors of the language Path with the
// line and column (in characters) of the offending byte.

#include <optional>
#include <string>
#include <string_view>

#include "qn-core/error.h"
#include "qn-ir/path.h"

namespace qn_exec::path::syntax {

// What the parser needs of the database vocabulary: the store core's Vocab answers both
// (prefix_iri, and resolve_text in its bare-name mode) through an adapter.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The namespace IRI of a prefix, or none when the vocabulary does not know it.
  virtual std::optional<std::string> prefix_iri(std::string_view prefix) const = 0;
  // A bare name: the default namespace followed by the percent-encoded name.
  virtual std::string resolve_bare(std::string_view name) const = 0;
};

// Where the parser obtains the vocabulary. The parser asks only for a bare name or a prefix
// other than the fixed four, once per such name; an implementation loads the vocabulary once
// and keeps it. An error ends the parse unchanged.
class VocabSource {
 public:
  virtual ~VocabSource() = default;
  // The returned resolver stays valid for the rest of the parse.
  [[nodiscard]] virtual qn_core::Result<const NameResolver*> vocab() = 0;
};

// The parsed expression, or the first error; nothing is returned partially.
[[nodiscard]] qn_core::Result<qn_ir::PathExpr> parse(std::string_view text, VocabSource& vocab);

// The parser's state: the text, the current byte position and the vocabulary source.
class Parser {
 public:
  Parser(std::string_view text, VocabSource& vocab) : text_(text), vocab_(vocab) {}
  [[nodiscard]] qn_core::Result<qn_ir::PathExpr> parse_path();

 private:
  // A subtree and its height, so that no node is built above kMaxPathDepth.
  struct Parsed {
    qn_ir::PathExpr expr;
    std::size_t height;
  };
  qn_core::Result<Parsed> alternative();
  qn_core::Result<Parsed> sequence();
  qn_core::Result<Parsed> unary();
  qn_core::Result<Parsed> element();
  qn_core::Result<Parsed> primary();
  qn_core::Result<Parsed> name();
  qn_core::Result<Parsed> iri();
  qn_core::Result<std::uint32_t> number();
  qn_core::Error too_deep(std::size_t offset) const;
  // One level above `height`, or the nesting error at `offset`.
  qn_core::Result<std::size_t> above(std::size_t height, std::size_t offset) const;

  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // The error at a byte offset.
  qn_core::Error error_at(std::size_t offset, std::string message) const;
  // The UTF-8 character at `offset`, for messages.
  std::string_view char_at(std::size_t offset) const;

  std::string_view text_;
  VocabSource& vocab_;
  std::size_t pos_ = 0;
  // Open parentheses around the current position: the parser's own recursion.
  std::size_t parens_ = 0;
};

}  // namespace qn_exec::path::syntax
