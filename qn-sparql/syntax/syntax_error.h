#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qn_sparql::syntax {

// Why a text is not a query or an update.
struct SyntaxError {
  // Offset into the text of the first byte of the offending token; always set by this parser.
  std::optional<std::size_t> byte_offset;
  // True when the parser would have accepted any further character there (the text ended early).
  bool expects_any = false;
  std::string message;
};

}  // namespace qn_sparql::syntax
