#pragma once

// Records that reads and transactions hand back to their callers.

#include <cstdint>
#include <optional>

#include "qn-core/event.h"
#include "qn-core/id.h"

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

}  // namespace qn_core::report

namespace qn_core {
using report::Triple;
}  // namespace qn_core
