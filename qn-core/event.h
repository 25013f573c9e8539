#pragma once

// The transaction log: one assertion event per statement and one retraction event per
// retracted statement, as the `event` view of the database file lists them.

#include <cstdint>
#include <optional>

#include "qn-core/id.h"

namespace qn_core::event {

// Why a statement was retracted; the number is stored in `triple.ret_kind`.
enum class RetractKind : std::uint8_t { Explicit = 0, Cascade = 1, Supersede = 2, Cardinality = 3 };

// The kind stored as `n`; none outside 0..3.
constexpr std::optional<RetractKind> retract_kind_from(std::int64_t n) {
  if (n < 0 || n > 3) return std::nullopt;
  return static_cast<RetractKind>(n);
}

enum class EventOp : std::uint8_t { Assert, Retract };

struct Event {
  std::int64_t t = 0;
  id::Eid eid;
  EventOp op = EventOp::Assert;
  std::optional<RetractKind> kind;  // none for an assertion
  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace qn_core::event

namespace qn_core {
using event::Event;
using event::RetractKind;
}  // namespace qn_core
