#pragma once

// RDF 1.2 terms as the SPARQL parser produces them, and the IRI checks the parser relies on.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qn-core/iri.h"
#include "qn-sparql/syntax/box.h"

namespace qn_sparql::syntax {

inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
inline constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema#";
inline constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
inline constexpr std::string_view kRdfReifies = "http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies";
inline constexpr std::string_view kRdfFirst = "http://www.w3.org/1999/02/22-rdf-syntax-ns#first";
inline constexpr std::string_view kRdfRest = "http://www.w3.org/1999/02/22-rdf-syntax-ns#rest";
inline constexpr std::string_view kRdfNil = "http://www.w3.org/1999/02/22-rdf-syntax-ns#nil";
inline constexpr std::string_view kXsdString = "http://www.w3.org/2001/XMLSchema#string";
inline constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";
inline constexpr std::string_view kXsdDecimal = "http://www.w3.org/2001/XMLSchema#decimal";
inline constexpr std::string_view kXsdDouble = "http://www.w3.org/2001/XMLSchema#double";
inline constexpr std::string_view kXsdBoolean = "http://www.w3.org/2001/XMLSchema#boolean";

// An IRI, always absolute: prefixed names are expanded and relative references resolved
// against BASE before a NamedNode is made.
struct NamedNode {
  std::string iri;
  friend bool operator==(const NamedNode&, const NamedNode&) = default;
};

// A blank node. `label` is the written label without "_:"; labels the parser invents
// (for `[]`, collections, reifiers) start with "~", which no written label can.
struct BlankNode {
  std::string label;
  friend bool operator==(const BlankNode&, const BlankNode&) = default;
};

enum class Direction { None, Ltr, Rtl };

enum class LiteralKind {
  Simple,                // "x": no datatype written
  LanguageTagged,        // "x"@en
  DirLanguageTagged,     // "x"@en--ltr
  Typed,                 // "x"^^<dt>, and numbers and booleans written bare
};

// A literal. `value` is the lexical form as written (escapes decoded; numbers keep their sign).
// `datatype` is empty unless the kind is Typed; `language` is empty unless the literal has a tag.
struct Literal {
  std::string value;
  std::string datatype;
  std::string language;
  Direction direction = Direction::None;

  LiteralKind kind() const;
  static Literal simple(std::string v) { return Literal{std::move(v), {}, {}, Direction::None}; }
  static Literal typed(std::string v, std::string_view dt) {
    return Literal{std::move(v), std::string(dt), {}, Direction::None};
  }
  static Literal lang(std::string v, std::string tag, Direction dir = Direction::None) {
    return Literal{std::move(v), {}, std::move(tag), dir};
  }
  friend bool operator==(const Literal&, const Literal&) = default;
};

// A variable; `name` has no "?" or "$" (?x and $x are one variable).
struct Variable {
  std::string name;
  friend bool operator==(const Variable&, const Variable&) = default;
};

struct TripleTerm;

// A position of a triple pattern: a term or a variable. Ground data (INSERT DATA, VALUES)
// uses the same type; the parser guarantees it holds no variable there.
using TermPattern = std::variant<NamedNode, BlankNode, Literal, Variable, Box<TripleTerm>>;

// A predicate position: an IRI or a variable.
using NamedNodePattern = std::variant<NamedNode, Variable>;

// An RDF 1.2 triple term <<( s p o )>>.
struct TripleTerm {
  TermPattern subject;
  NamedNodePattern predicate;
  TermPattern object;
  friend bool operator==(const TripleTerm&, const TripleTerm&) = default;
};

// The IRI reference helpers, shared with the IRI function of queries.
using qn_core::iri::check_absolute_iri;
using qn_core::iri::has_scheme;
using qn_core::iri::resolve_iri;

// Compact text forms used by the algebra printer and in messages.
std::string to_string(const NamedNode& n);
std::string to_string(const Literal& l);
std::string to_string(const TermPattern& t);
std::string to_string(const NamedNodePattern& t);

}  // namespace qn_sparql::syntax
