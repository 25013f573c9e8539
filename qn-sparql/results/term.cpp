/*
 * Converts engine values into RDF result terms and hashes those terms. `render` dispatches on the
 * value's variant: IRIs keep their text; Node, BNode, Stmt and Tx values become IRIs from the
 * value's lexical form; and scalars become literals with XSD datatypes, plain strings or
 * language-tagged strings. `hash` mixes the term's alternative index with text hashes of its
 * parts, recursing through triple terms.
 */
#include "qn-sparql/results/term.h"

#include <functional>
#include <string_view>

namespace qn_sparql::results::term {
namespace {

namespace qv = qn_core::value;

// Both shifts of `seed` enter the sum, so the result depends on the order in which parts are
// combined, and swapping subject and object changes a triple's hash.
std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::size_t text_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

Literal typed(std::string lex, std::string_view datatype) {
  return Literal{std::move(lex), std::string(datatype), std::nullopt};
}

// Lowers ASCII letters only: language tags are ASCII, and a stored tag is compared that way.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

std::size_t hash(const RdfTerm& t) {
  // Starting from the alternative index keeps an IRI and a blank node with the same text apart.
  std::size_t h = t.index();
  if (const auto* i = std::get_if<Iri>(&t)) return mix(h, text_hash(i->iri));
  if (const auto* b = std::get_if<BlankNode>(&t)) return mix(h, text_hash(b->label));
  if (const auto* l = std::get_if<Literal>(&t)) {
    h = mix(h, text_hash(l->lex));
    // The constants 1 and 2 stand for an absent datatype or language.
    h = mix(h, l->datatype ? text_hash(*l->datatype) : 1);
    return mix(h, l->language ? text_hash(*l->language) : 2);
  }
  // Any term not matched above is read as a TripleTerm.
  return mix(h, hash(*std::get<TripleTerm>(t).triple));
}

std::size_t hash(const RdfTriple& t) { return mix(mix(hash(t.s), hash(t.p)), hash(t.o)); }

std::string datetime_lexical(std::int64_t ms, std::optional<std::int16_t> tz) {
  std::string out = qv::format_datetime(ms, tz);
  auto dot = out.find('.');
  // Only an all-zero three-digit fraction is erased together with its dot: "...:05.000Z" becomes
  // "...:05Z", while ".250" stays.
  if (dot != std::string::npos && out.compare(dot + 1, 3, "000") == 0) out.erase(dot, 4);
  return out;
}

RdfTerm render(const qn_core::Value& v) {
  struct Visit {
    const qn_core::Value& whole;
    RdfTerm operator()(const qv::Iri& i) const { return Iri{i.iri}; }
    // These alternatives have no RDF form of their own and become IRIs built from the whole
    // value's lexical form.
    RdfTerm operator()(const qv::Node&) const { return Iri{whole.lexical()}; }
    RdfTerm operator()(const qv::BNode&) const { return Iri{whole.lexical()}; }
    RdfTerm operator()(const qv::Stmt&) const { return Iri{whole.lexical()}; }
    RdfTerm operator()(const qv::Tx&) const { return Iri{whole.lexical()}; }
    RdfTerm operator()(const qv::Int& i) const { return typed(std::to_string(i.v), qv::kXsdInteger); }
    RdfTerm operator()(const qv::Bool& b) const { return typed(b.v ? "true" : "false", qv::kXsdBoolean); }
    RdfTerm operator()(const qv::DateTime& d) const { return typed(datetime_lexical(d.ms, d.tz), qv::kXsdDateTime); }
    RdfTerm operator()(const qv::Date& d) const { return typed(qv::format_date(d.days), qv::kXsdDate); }
    RdfTerm operator()(const qv::Str& s) const { return Literal{s.s, std::nullopt, std::nullopt}; }
    RdfTerm operator()(const qv::LangStr& s) const { return Literal{s.lex, std::nullopt, ascii_lower(s.lang)}; }
    RdfTerm operator()(const qv::Typed& t) const { return typed(t.lex, t.datatype); }
    RdfTerm operator()(const qv::Double& d) const { return typed(qv::canonical_double(d.v), qv::kXsdDouble); }
    RdfTerm operator()(const qv::Decimal& d) const { return typed(d.text, qv::kXsdDecimal); }
  };
  return std::visit(Visit{v}, v.variant());
}

}  // namespace qn_sparql::results::term
