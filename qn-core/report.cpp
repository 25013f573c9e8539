#include "qn-core/report.h"

#include <fmt/format.h>

namespace qn_core::report {

std::string PatchField::debug() const {
  if (const auto* v = as_value()) return "Value(" + v->debug() + ")";
  const auto& t = *as_time();
  return t ? fmt::format("Time(Some({}))", *t) : std::string("Time(None)");
}

Result<Patch> Patch::from_fields(const std::vector<std::pair<std::string, PatchField>>& fields) {
  Patch patch;
  for (const auto& [name, field] : fields) {
    if (name == "o" && field.as_value()) {
      patch.o = *field.as_value();
    } else if ((name == "v_from" || name == "v_to") && field.as_time()) {
      (name == "v_from" ? patch.v_from : patch.v_to) = *field.as_time();
    } else if (name == "s" || name == "p") {
      return fail(error::InvalidPatch{name + " cannot be patched; supersede changes only o, v_from and v_to"});
    } else {
      return fail(error::InvalidPatch{"unexpected patch field " + name + " = " + field.debug()});
    }
  }
  return patch;
}

}  // namespace qn_core::report
