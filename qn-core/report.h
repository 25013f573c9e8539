#pragma once

// Records that reads and transactions hand back to their callers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/event.h"
#include "qn-core/id.h"
#include "qn-core/result.h"
#include "qn-core/value.h"

namespace qn_core::report {

// One statement row as read under a time view.
struct Triple {
  id::Eid eid;
  id::ObjectId s;
  id::ObjectId p;
  id::ObjectId o;
  std::int64_t t_add = 0;
  std::optional<std::int64_t> t_ret;   // none while live (or live as of the view's point)
  std::optional<std::int64_t> v_from;  // inclusive; none is unbounded
  std::optional<std::int64_t> v_to;    // exclusive; none is unbounded
  std::optional<event::RetractKind> ret_kind;
  friend bool operator==(const Triple&, const Triple&) = default;
};

// The report of a write transaction, committed or dry run: what it asserted, reused,
// retracted and superseded, and the graph memberships it added and retracted.
struct TxReport {
  std::int64_t t = 0;
  std::int64_t instant = 0;
  std::vector<id::Eid> asserted;
  std::vector<id::Eid> existing;  // each once, without statements also asserted
  std::vector<std::pair<id::Eid, event::RetractKind>> retracted;
  std::vector<std::pair<id::Eid, id::Eid>> superseded;  // (old, new)
  std::vector<id::Eid> memberships;
  std::vector<std::pair<id::Eid, event::RetractKind>> memberships_retracted;
  friend bool operator==(const TxReport&, const TxReport&) = default;
};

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

namespace qn_core {
using report::Triple;
using report::TxReport;
}  // namespace qn_core
