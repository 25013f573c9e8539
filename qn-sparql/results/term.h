#pragma once

// The RDF terms and triples of a CONSTRUCT result, and how a stored value reads as an RDF term.
// Stored nodes, blank nodes, statements and transactions are written as their IRIs: a blank
// node of the store is a database-wide name, not a label local to one result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qn-core/box.h"
#include "qn-core/value.h"

namespace qn_sparql::results::term {

struct RdfTriple;

struct Iri {
  std::string iri;
  friend bool operator==(const Iri&, const Iri&) = default;
};
struct BlankNode {
  std::string label;
  friend bool operator==(const BlankNode&, const BlankNode&) = default;
};
// At most one of `datatype` and `language`; neither is a simple literal.
struct Literal {
  std::string lex;
  std::optional<std::string> datatype;
  std::optional<std::string> language;
  friend bool operator==(const Literal&, const Literal&) = default;
};
// An RDF 1.2 triple term.
struct TripleTerm {
  qn_core::Box<RdfTriple> triple;
  friend bool operator==(const TripleTerm&, const TripleTerm&) = default;
};

using RdfTerm = std::variant<Iri, BlankNode, Literal, TripleTerm>;

struct RdfTriple {
  RdfTerm s;
  RdfTerm p;
  RdfTerm o;
  friend bool operator==(const RdfTriple&, const RdfTriple&) = default;
};

// Structural hashes, consistent with ==: every text and the variant take part.
std::size_t hash(const RdfTerm& t);
std::size_t hash(const RdfTriple& t);
struct TripleHash {
  std::size_t operator()(const RdfTriple& t) const { return hash(t); }
};

// The RDF term of a stored value. Never fails.
RdfTerm render(const qn_core::Value& v);

// The xsd:dateTime lexical form with a fraction of exactly zero milliseconds left out.
std::string datetime_lexical(std::int64_t ms, std::optional<std::int16_t> tz);

}  // namespace qn_sparql::results::term
