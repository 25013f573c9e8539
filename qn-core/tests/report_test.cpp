/*
 * Checks how a patch is built from a list of named fields. A later entry for the same name
 * replaces an earlier one. A field of the wrong kind, or one outside o, v_from and v_to, is
 * refused with an InvalidPatch error whose whole message is compared.
 */
#include "qn-core/report.h"

#include <gtest/gtest.h>

namespace qn_core::report {
namespace {

using value::Value;

// Both o and v_to appear twice and the second entry wins, so o ends as 2 and v_to ends cleared,
// while v_from, never named, stays unset.
TEST(Patch, FromFieldsLaterFieldWins) {
  auto p = Patch::from_fields({{"o", PatchField::value(Value::integer(1))},
                               {"v_to", PatchField::time(5)},
                               {"o", PatchField::value(Value::integer(2))},
                               {"v_to", PatchField::time(std::nullopt)}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->o, Value::integer(2));
  EXPECT_FALSE(p->v_from.has_value());
  // v_to is a two-level optional: the outer level says the field was given, and the inner holds
  // the time, which the later nullopt entry emptied.
  ASSERT_TRUE(p->v_to.has_value());
  EXPECT_FALSE(p->v_to->has_value());
}

TEST(Patch, FromFieldsRefusals) {
  // v_from carrying a value and o carrying a time are the wrong kind, while x, s and p are refused
  // by name whatever their kind.
  const std::pair<std::vector<std::pair<std::string, PatchField>>, std::string_view> cases[] = {
      {{{"v_from", PatchField::value(Value::integer(5))}},
       "invalid patch: unexpected patch field v_from = Value(Int(5))"},
      {{{"o", PatchField::time(5)}}, "invalid patch: unexpected patch field o = Time(Some(5))"},
      {{{"x", PatchField::time(std::nullopt)}}, R"(invalid patch: "x" cannot change: supersede changes only o, validFrom and validTo)"},
      {{{"s", PatchField::time(1)}}, R"(invalid patch: "s" cannot change: supersede changes only o, validFrom and validTo)"},
      {{{"p", PatchField::value(Value::iri("a:b"))}},
       R"(invalid patch: "p" cannot change: supersede changes only o, validFrom and validTo)"},
  };
  for (const auto& [fields, want] : cases) {
    auto p = Patch::from_fields(fields);
    ASSERT_FALSE(p) << want;
    EXPECT_EQ(p.error().code(), error::Code::InvalidPatch);
    EXPECT_EQ(p.error().message(), want);
  }
}

}  // namespace
}  // namespace qn_core::report
