/*
 * Classifies literals and writes terms as compact text for the algebra printer and messages.
 * kind() decides by which field is set: a datatype first, then a language tag with or without a
 * direction. escape_string quotes a lexical form, and each to_string overload builds on it and on
 * the others, recursing through nested triple terms.
 */
#include "qn-sparql/syntax/term.h"

#include <cstdint>

namespace qn_sparql::syntax {

// A literal with no datatype and no language is Simple; a direction matters only once a language
// is present.
LiteralKind Literal::kind() const {
  if (!datatype.empty()) return LiteralKind::Typed;
  if (language.empty()) return LiteralKind::Simple;
  return direction == Direction::None ? LiteralKind::LanguageTagged : LiteralKind::DirLanguageTagged;
}

namespace {

// Only quote, backslash, newline, carriage return and tab are escaped; every other byte passes
// unchanged, so a"b becomes "a\"b". The reserve covers the two quotes, and escapes may grow the
// string past it.
std::string escape_string(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 2);
  out += '"';
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string to_string(const NamedNode& n) { return "<" + n.iri + ">"; }

// For example, lang("x", "en", Ltr) prints "x"@en--ltr, and typed("1", xsd:integer) prints
// "1"^^<xsd:integer>.
std::string to_string(const Literal& l) {
  std::string out = escape_string(l.value);
  if (!l.language.empty()) {
    out += "@" + l.language;
    if (l.direction == Direction::Ltr) out += "--ltr";
    if (l.direction == Direction::Rtl) out += "--rtl";
  } else if (!l.datatype.empty()) {
    out += "^^<" + l.datatype + ">";
  }
  return out;
}

std::string to_string(const NamedNodePattern& t) {
  if (auto* n = std::get_if<NamedNode>(&t)) return to_string(*n);
  return "?" + std::get<Variable>(t).name;
}

std::string to_string(const TermPattern& t) {
  struct V {
    std::string operator()(const NamedNode& n) const { return to_string(n); }
    std::string operator()(const BlankNode& b) const { return "_:" + b.label; }
    std::string operator()(const Literal& l) const { return to_string(l); }
    std::string operator()(const Variable& v) const { return "?" + v.name; }
    std::string operator()(const Box<TripleTerm>& t) const {
      return "<<( " + to_string(t->subject) + " " + to_string(t->predicate) + " " + to_string(t->object) + " )>>";
    }
  };
  return std::visit(V{}, t);
}

}  // namespace qn_sparql::syntax
