#include "qn-core/shown.h"

#include <gtest/gtest.h>

#include "qn-core/value.h"

namespace qn_core::shown {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Characters are code points: a cut never splits one, and a byte that is no UTF-8 counts as
// one. The escapes of a quoted text do not count: the text is cut before it is quoted.
TEST(Shown, CutsLongTextsByCharacters) {
  EXPECT_EQ(between(repeat("é", 100)), "`" + repeat("é", 100) + "`");
  EXPECT_EQ(between(repeat("é", 101)), "`" + repeat("é", 100) + "\u2026` (101 characters)");
  EXPECT_EQ(between(std::string(100, 'a') + "\xFF\xFE", "'", "'"),
            "'" + std::string(100, 'a') + "\u2026' (102 characters)");
  EXPECT_EQ(shown::quoted(std::string(150, '"')), "\"" + repeat("\\\"", 100) + "\u2026\" (150 characters)");
  EXPECT_EQ(shown::quoted(repeat("\"", 100)), "\"" + repeat("\\\"", 100) + "\"");
}

// A term's display form as every message writes it, each text in it cut: the IRI, the lexical
// form, the language tag and the datatype, each followed by its own length.
TEST(Shown, DisplaysTermsWithTheirTextsCut) {
  const std::string x(150, 'x');
  const std::string cut = std::string(100, 'x') + "\u2026";
  const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
  const std::pair<value::Value, std::string> cases[] = {
      {Value::iri("urn:a"), "<urn:a>"},
      {Value::iri(x), "<" + cut + "> (150 characters)"},
      {Value::str(x), "\"" + cut + "\" (150 characters)"},
      {Value::lang_str("a", "en"), "\"a\"@en"},
      {Value::lang_str(x, "en"), "\"" + cut + "\" (150 characters)@en"},
      {Value::big_integer(std::string(150, '9')),
       "\"" + std::string(100, '9') + "\u2026\" (150 characters)^^<" + xsd + "integer>"},
      {Value::typed("a", "urn:" + x), "\"a\"^^<urn:" + std::string(96, 'x') + "\u2026> (154 characters)"},
      {Value::integer(-5), "\"-5\"^^<" + xsd + "integer>"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(display(v), want) << v.debug();
    if (want.find("\u2026") == std::string::npos) {
      EXPECT_EQ(display(v), v.display());
    }
  }
  EXPECT_EQ(chars("a\u00e9\xFF"), 3u);
}

}  // namespace
}  // namespace qn_core::shown
