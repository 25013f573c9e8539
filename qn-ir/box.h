#pragma once

// The IR's recursive children live behind qn_core::Box, so every node still copies and
// compares whole.

#include <type_traits>
#include <variant>

#include "qn-core/box.h"

namespace qn_ir {

// Whether T is one of the alternatives of the variant V. The recursive nodes take only their
// exact alternatives implicitly: a looser "constructible from" test would ask whether a node
// converts to a Box of itself, which asks the same question again.
template <class T, class V>
inline constexpr bool kIsAlternative = false;
template <class T, class... Ts>
inline constexpr bool kIsAlternative<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

using qn_core::Box;

}  // namespace qn_ir
