#include "qn-core/mapping.h"

#include <set>

#include <gtest/gtest.h>

#include "qn-core/value.h"

namespace qn_core::mapping {
namespace {

const std::string kNs = "urn:quarnel:v:";

TEST(Vocab, DefaultHasOwnNamespaceAndNoPrefixes) {
  Vocab v;
  EXPECT_EQ(v.namespace_iri(), kNs);
  EXPECT_TRUE(v.prefixes().empty());
}

TEST(Vocab, BuiltinPrefixesWinOverDeclared) {
  Vocab v("http://ex.org/", {{"rdf", "http://other/"}, {"ex", "http://ex.org/ns#"}, {"ex", "http://second/"}});
  EXPECT_EQ(v.prefix_iri("v"), "http://ex.org/");
  EXPECT_EQ(v.prefix_iri("rdf"), "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
  EXPECT_EQ(v.prefix_iri("ex"), "http://ex.org/ns#");  // the first declared pair
  EXPECT_EQ(v.prefix_iri("EX"), std::nullopt);
  EXPECT_EQ(*v.resolve_text("rdf:type", true), "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  // A hidden declared pair would read back as the built-in or the first pair of its name.
  EXPECT_EQ(v.render("http://other/x"), "http://other/x");
  EXPECT_EQ(v.render("http://second/x"), "http://second/x");
}

TEST(Vocab, ResolveText) {
  Vocab v;
  struct Case { std::string_view text; bool curie; std::string_view want; bool ok; };
  const Case cases[] = {
      {"Person", true, "urn:quarnel:v:Person", true},
      {"first name", false, "urn:quarnel:v:first%20name", true},
      {"sys:unique", true, "urn:quarnel:sys:unique", true},
      {"sys:unique", false, "urn:quarnel:v:sys:unique", true},
      {"mailto:a@b", true, "mailto:a@b", true},
      {"1x:y", true, "`1x:y` is neither a declared CURIE nor an absolute IRI", false},
  };
  for (const auto& c : cases) {
    auto r = v.resolve_text(c.text, c.curie);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.text;
  }
}

TEST(Vocab, ResolveId) {
  Vocab v;
  EXPECT_EQ(v.resolve_id("Person").error(), "invalid @id `Person`: not a CURIE or an IRI");
  EXPECT_EQ(v.resolve_id("1a:b").error(), "invalid @id `1a:b`");
  EXPECT_EQ(*v.resolve_id("urn:quarnel:node:5"), value::Value(value::Node{5}));
  EXPECT_EQ(*v.resolve_id("v:alice"), value::Value::iri("urn:quarnel:v:alice"));
  EXPECT_EQ(*v.resolve_id("http://ex.org/a"), value::Value::iri("http://ex.org/a"));
}

TEST(Vocab, Render) {
  Vocab v("urn:quarnel:v:", {{"zz", "http://ex.org/"}, {"aa", "http://ex.org/"}, {"ab", "http://ex.org/x/"}});
  EXPECT_EQ(v.render("urn:quarnel:v:first%20name"), "first name");
  EXPECT_EQ(v.render("urn:quarnel:v:a:b"), "v:a:b");
  EXPECT_EQ(v.render("urn:quarnel:v:"), "v:");
  EXPECT_EQ(v.render("urn:quarnel:sys:inGraph"), "sys:inGraph");
  EXPECT_EQ(v.render("http://ex.org/y"), "aa:y");   // equal lengths: the first name byte-wise
  EXPECT_EQ(v.render("http://ex.org/x/y"), "ab:y");  // the longest namespace
  EXPECT_EQ(v.render("http://nowhere/a"), "http://nowhere/a");
}

// Reading a name is the inverse of writing one: each IRI's name resolves (as a backquoted name
// does) to that IRI again, and no two IRIs share a name.
TEST(Vocab, RenderedNamesResolveToTheirIri) {
  Vocab v("urn:quarnel:v:", {{"ex", "http://ex.org/"}, {"rdf", "http://other/"}, {"a:b", "http://colon/"},
                             {"ex", "http://ex.org/later/"}});
  struct Case { std::string_view iri; std::string_view name; };
  const Case cases[] = {
      {"urn:quarnel:v:x#y", "x#y"},
      {"urn:quarnel:v:x%23y", "v:x%23y"},  // `x#y` writes as x#y, not x%23y
      {"urn:quarnel:v:R%23S", "v:R%23S"},
      {"urn:quarnel:v:first%20name", "first name"},
      {"urn:quarnel:v:first name", "v:first name"},  // stored raw, never written so by a bare name
      {"urn:quarnel:v:%41", "v:%41"},                // `A` writes as A
      {"urn:quarnel:v:%c3%a9", "v:%c3%a9"},          // lower-case digits are not what encoding writes
      {"urn:quarnel:v:%C3%A9", "v:%C3%A9"},          // é is never encoded
      {"urn:quarnel:v:A", "A"},
      {"urn:quarnel:v:100%25", "100%"},
      {"urn:quarnel:v:100%", "v:100%"},
      {"urn:quarnel:v:%3A", "v:%3A"},
      {"urn:quarnel:v:a:b", "v:a:b"},
      {"http://ex.org/p", "ex:p"},
      {"http://ex.org/later/p", "ex:later/p"},  // the second `ex` is hidden by the first
      {"http://other/x", "http://other/x"},     // `rdf` is the built-in
      {"http://colon/x", "http://colon/x"},     // `a:b:x` would read as prefix `a`
      {"sys:x", "<sys:x>"},                     // bare, it would read as urn:quarnel:sys:x
      {"ex:x", "<ex:x>"},
      {"urn:quarnel:sys:x", "sys:x"},
      {"mailto:a@b", "mailto:a@b"},
  };
  std::set<std::string> names;
  for (const auto& c : cases) {
    const std::string name = v.render(c.iri);
    EXPECT_EQ(name, c.name) << c.iri;
    EXPECT_TRUE(names.insert(name).second) << "two IRIs read as " << name;
    auto back = v.resolve_text(name, true);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error();
    EXPECT_EQ(*back, c.iri) << name;
  }
  // A stored IRI that no name can write still reads as a name of its own, which is refused.
  EXPECT_EQ(v.render("bad iri:x"), "<bad iri:x>");
  EXPECT_EQ(v.resolve_text("<bad iri:x>", true).error(), "`<bad iri:x>` is neither a declared CURIE nor an absolute IRI");
  EXPECT_EQ(*v.resolve_text("<a:b>", false), "urn:quarnel:v:%3Ca:b%3E");  // unquoted names stay bare
}

TEST(Vocab, PercentCoding) {
  EXPECT_EQ(pct_encode("a b\"%<>\\^`{|}\x7f\x01\xc3\xa9"), "a%20b%22%25%3C%3E%5C%5E%60%7B%7C%7D%7F%01\xc3\xa9");
  const std::pair<std::string_view, std::string_view> decode[] = {
      {"first%20name", "first name"}, {"%C3%A9", "\xc3\xa9"}, {"%c3%a9", "\xc3\xa9"},
      {"end%2", "end%2"}, {"a%zzb", "a%zzb"}, {"%FF", "%FF"}, {"100%", "100%"}};
  for (auto [in, want] : decode) EXPECT_EQ(pct_decode(in), want) << in;
}

TEST(Vocab, AbsoluteIri) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://ex.org/a", true}, {"urn:x", true}, {"a+b.c-d:", true}, {"no-colon", false},
      {":x", false}, {"1a:b", false}, {"a b:c", false}, {"a:b c", false}, {"a:b\xc2\xa0", false},
      {"a:b<c", false}, {"a:b\x7f", false}, {"a:\xc3\xa9", true}};
  for (auto [text, want] : cases) EXPECT_EQ(is_absolute_iri(text), want) << text;
}

}  // namespace
}  // namespace qn_core::mapping
