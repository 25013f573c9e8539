/*
 * Formats patch fields for messages and checks the named fields of a supersede request, building a
 * Patch field by field in the order given.
 */
#include "qn-core/report.h"

#include <fmt/format.h>

#include "qn-core/shown.h"

namespace qn_core::report {

std::string PatchField::debug() const {
  if (const auto* v = as_value()) return "Value(" + v->debug() + ")";
  const auto& t = *as_time();
  // An inner value is a bound in milliseconds; None stands for an unbounded bound.
  return t ? fmt::format("Time(Some({}))", *t) : std::string("Time(None)");
}

Result<Patch> Patch::from_fields(const std::vector<std::pair<std::string, PatchField>>& fields) {
  Patch patch;
  for (const auto& [name, field] : fields) {
    // Each accepted field overwrites any earlier one, so with duplicate names the last one wins.
    if (name == "o" && field.as_value()) {
      patch.o = *field.as_value();
    } else if ((name == "v_from" || name == "v_to") && field.as_time()) {
      (name == "v_from" ? patch.v_from : patch.v_to) = *field.as_time();
    } else if (name == "o" || name == "v_from" || name == "v_to") {
      // A known name with the wrong kind, for example "o" given as a time, fails here and shows
      // its debug form.
      return fail(error::InvalidPatch{"unexpected patch field " + name + " = " + field.debug()});
    } else {
      // Named as the JSON patch names them: the patches a user writes are transaction operations.
      return fail(error::InvalidPatch{shown::quoted(name) + " cannot change: supersede changes only o, validFrom and validTo"});
    }
  }
  return patch;
}

}  // namespace qn_core::report
