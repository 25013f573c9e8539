#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "qn-core/error.h"
#include "qn-cypher/span.h"

namespace qn_cypher::error {

using span::Span;

namespace cypher_error {
// A shared error of storage, the query engine or the store transaction, passed through.
struct Core { qn_core::Error error; };
// A syntax error of the parser or a semantic error of the checks, at a byte span.
struct Syntax { std::string message; Span span; };
// A construct the system refuses, named by the message.
struct Unsupported { std::optional<Span> span; std::string message; };
// A failure while a statement runs.
struct Eval { std::string message; };
}  // namespace cypher_error

// The error of the Cypher front end and engine. Spans are byte offsets into the whole
// statement text (also inside `CALL { }` bodies); only `into_core` turns one into a line and
// a column.
struct CypherError
    : std::variant<cypher_error::Core, cypher_error::Syntax, cypher_error::Unsupported, cypher_error::Eval> {
  using variant::variant;
  using Core = cypher_error::Core;
  using Syntax = cypher_error::Syntax;
  using Unsupported = cypher_error::Unsupported;
  using Eval = cypher_error::Eval;

  CypherError(qn_core::Error e) : variant(Core{std::move(e)}) {}  // NOLINT: every shared error converts

  static CypherError syntax(std::string message, Span span) { return Syntax{std::move(message), span}; }
  static CypherError unsupported(std::string message, std::optional<Span> span = std::nullopt) {
    return Unsupported{span, std::move(message)};
  }
  static CypherError eval(std::string message) { return Eval{std::move(message)}; }

  // The message of a Syntax, Unsupported or Eval error; the display text of a Core error.
  std::string message() const;
  // The span of a Syntax error, or of an Unsupported error that has one.
  std::optional<Span> span() const;

  // The shared error for this one; `text` is the statement text the span refers to.
  qn_core::Error into_core(std::string_view text) &&;
};

template <class T>
using Result = std::expected<T, CypherError>;

// Line, column (both from 1) and clamped byte offset of `offset` in `text`.
struct CorePosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::uint64_t offset = 0;
  friend bool operator==(const CorePosition&, const CorePosition&) = default;
};

// Lines are counted by line feeds only and columns in Unicode scalar values. An offset past
// the end is clamped to the end; an offset inside a multi-byte character gives 1:1.
CorePosition core_span(std::string_view text, std::uint64_t offset);

}  // namespace qn_cypher::error

namespace qn_cypher {
using error::CypherError;
}  // namespace qn_cypher
