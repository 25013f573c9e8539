#pragma once

#include <expected>

namespace qn_core {

namespace error {
class Error;
}

// Every fallible operation of the system returns its value or the one shared error.
template <class T>
using Result = std::expected<T, error::Error>;

}  // namespace qn_core
