#pragma once

// What a write transaction reports, and the change a supersession applies.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/id.h"
#include "qn-core/result.h"
#include "qn-core/value.h"

namespace qn_core::report {

// One named field of a supersede request, before it is checked.
class PatchField {
 public:
  static PatchField value(value::Value v) { return PatchField(std::move(v)); }
  // Absent milliseconds mean an unbounded bound.
  static PatchField time(std::optional<std::int64_t> ms) { return PatchField(ms); }

  const value::Value* as_value() const { return std::get_if<value::Value>(&v_); }
  const std::optional<std::int64_t>* as_time() const { return std::get_if<std::optional<std::int64_t>>(&v_); }
  // Value(Int(5)), Time(Some(5)), Time(None).
  std::string debug() const;

 private:
  explicit PatchField(value::Value v) : v_(std::move(v)) {}
  explicit PatchField(std::optional<std::int64_t> ms) : v_(ms) {}
  std::variant<value::Value, std::optional<std::int64_t>> v_;
};

// The change a supersession applies to a live statement: a new object and/or new valid-time
// bounds. The subject and predicate never change.
struct Patch {
  std::optional<value::Value> o;  // none keeps the object
  // Outer none keeps the bound; an inner none makes it unbounded.
  std::optional<std::optional<std::int64_t>> v_from;
  std::optional<std::optional<std::int64_t>> v_to;

  // Takes "o" (a value), "v_from" and "v_to" (times) in order, a later field replacing an
  // earlier one; "s" and "p", and any other name or kind of field, fail with InvalidPatch.
  [[nodiscard]] static Result<Patch> from_fields(const std::vector<std::pair<std::string, PatchField>>& fields);
};

}  // namespace qn_core::report
