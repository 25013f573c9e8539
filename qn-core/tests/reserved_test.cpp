/*
 * Tests the reserved-predicate check and two schema lookups. The check decides, from the predicate
 * IRI and the tag of the subject, whether a statement may use that predicate. The lookups turn a
 * flag IRI into a Flag and a datatype IRI into the tags its literals may carry.
 */
#include "qn-core/engine/reserved.h"

#include <gtest/gtest.h>

#include "qn-core/engine/schema.h"

namespace qn_core::engine {
namespace {

TEST(Reserved, CheckPredicate) {
  // want is empty when the predicate is allowed for that subject tag, and otherwise it is the
  // expected error code.
  struct Case { std::string_view iri; Tag subject; std::optional<error::Code> want; };
  // The same IRI can pass or fail by subject tag: sys:author is accepted on a TX subject but
  // refused on an IRI. Anything under the qn: namespace is refused, and sys:sensitive fails as
  // unsupported rather than reserved.
  const Case cases[] = {
      {"http://ex.org/p", Tag::IRI, std::nullopt},
      {"urn:quarnel:sys:inGraph", Tag::STMT, error::Code::ReservedNamespace},
      {"urn:quarnel:sys:sensitive", Tag::IRI, error::Code::Unsupported},
      {"urn:quarnel:qn:txAdded", Tag::IRI, error::Code::ReservedNamespace},
      {"urn:quarnel:sys:cardinality", Tag::IRI, std::nullopt},
      {"urn:quarnel:sys:prefixIri", Tag::NODE, std::nullopt},
      {"urn:quarnel:sys:author", Tag::TX, std::nullopt},
      {"urn:quarnel:sys:author", Tag::IRI, error::Code::ReservedNamespace},
      {"urn:quarnel:sys:supersedes", Tag::STMT, error::Code::ReservedNamespace},
      {"urn:quarnel:sys:confirmedBy", Tag::STMT, error::Code::ReservedNamespace},
  };
  for (const auto& c : cases) {
    auto r = reserved::check_predicate(c.iri, c.subject);
    // Maps a success to nullopt so that one comparison covers both outcomes.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().code()), c.want) << c.iri;
  }
  EXPECT_EQ(reserved::check_predicate("urn:quarnel:sys:sensitive", Tag::IRI).error().message(),
            "unsupported: sys:sensitive (M6)");
  EXPECT_EQ(reserved::check_predicate("urn:quarnel:qn:x", Tag::IRI).error().message(),
            "reserved namespace: urn:quarnel:qn:x");
}

TEST(Schema, FlagsAndDatatypes) {
  EXPECT_EQ(schema::flag_from_iri("urn:quarnel:sys:valueType"), Flag::ValueType);
  // An IRI that is not exactly a known flag name yields no flag.
  EXPECT_EQ(schema::flag_from_iri("urn:quarnel:sys:uniqueX"), std::nullopt);
  // xsd:string maps to two tags in this order, rdf:langString maps to one, and an unknown datatype
  // maps to an empty list.
  EXPECT_EQ(schema::datatype_tags("http://www.w3.org/2001/XMLSchema#string"),
            (std::vector<Tag>{Tag::SHORT_STR, Tag::STR}));
  EXPECT_EQ(schema::datatype_tags("http://www.w3.org/1999/02/22-rdf-syntax-ns#langString"),
            (std::vector<Tag>{Tag::LANG_STR}));
  EXPECT_TRUE(schema::datatype_tags("http://ex.org/dt").empty());
}

}  // namespace
}  // namespace qn_core::engine
