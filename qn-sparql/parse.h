#pragma once

// Turning request text into a parsed query or update, or into one Parse error with a useful
// position and message; plus three light scanners over the raw text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-sparql/syntax/algebra.h"
#include "qn-sparql/syntax/box.h"
#include "qn-sparql/syntax/parser.h"
#include "qn-sparql/syntax/syntax_error.h"

namespace qn_sparql::parse {

using qn_core::Error;
using qn_core::Result;

// The prefix part of a request's environment: the vocabulary namespace bound to `v` and the
// database's declared prefixes in the order they are declared. Borrowed for one call.
struct PrefixEnv {
  std::string_view vocab_namespace = "urn:quarnel:v:";
  std::span<const std::pair<std::string, std::string>> prefixes;
};

// A parsed request: a query (boxed) or an update request.
using Parsed = std::variant<syntax::Box<syntax::Query>, syntax::Update>;

// Line (from 1), column (from 1, in characters) and byte offset.
struct Span {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::size_t offset = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Parses `text` as a query, then as an update; when both fail, reports the error of the grammar
// the first keyword points at. Errors are Parse errors of the language SPARQL.
[[nodiscard]] Result<Parsed> parse(std::string_view text, const PrefixEnv& env);

// A parser with the preset prefixes (rdf, rdfs, xsd, sys, qn, v) and then the env's prefixes
// declared in order. Fails (Parse, no position) when a namespace is not an absolute IRI.
[[nodiscard]] Result<syntax::Parser> parser(const PrefixEnv& env);

// The upper-cased first keyword of one operation after white space, comments and PREFIX / BASE
// declarations; none when there is no word.
std::optional<std::string> first_keyword(std::string_view text);

// The first keyword of each operation of an update request (split at `;` outside strings, IRIs,
// comments and braces); operations without a keyword give nothing.
std::vector<std::string> operation_keywords(std::string_view text);

// (no `+`/`-` is directly followed by `(`, no `*`/`/` is directly followed by `(`), ignoring
// strings, IRIs and comments.
std::pair<bool, bool> assoc_hints(std::string_view text);

// The first prefix used in `text` that is neither preset, nor the env's, nor declared in the
// text: its byte offset and name.
std::optional<std::pair<std::size_t, std::string>> undeclared_prefix(std::string_view text, const PrefixEnv& env);

// The Parse error for a parser error on `text`.
Error syntax_error(const syntax::SyntaxError& err, std::string_view text, const PrefixEnv& env);

// Where a parser error points, or none.
std::optional<Span> span_of(const syntax::SyntaxError& err, std::string_view text);

// Reads "error at LINE:COL:..." back from a message; none when it has another form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> display_span(std::string_view message);

// Line and column of a byte offset (capped at the text length).
std::pair<std::uint64_t, std::uint64_t> line_col(std::string_view text, std::size_t offset);

// Byte offset of a line and column; the text length when the text ends first.
std::size_t offset_of(std::string_view text, std::uint64_t line, std::uint64_t column);

}  // namespace qn_sparql::parse
