/*
 * Implements one-level path inversion and the conversion between path modes and their names.
 * inverse unwraps an Inverse or wraps anything else, copying from a const object and moving from
 * an rvalue. Mode names live in one table indexed by the mode code, which mode_from_str searches
 * after trimming and upper-casing.
 */
#include "qn-ir/path.h"

#include <array>

#include "qn-ir/unicode.h"

namespace qn_ir::path {

PathExpr PathExpr::inverse() const& {
  if (const auto* inv = as<Inverse>()) return *inv->inner;
  return Inverse{*this};
}

PathExpr PathExpr::inverse() && {
  if (auto* inv = std::get_if<Inverse>(&node)) return std::move(*inv->inner);
  return Inverse{std::move(*this)};
}

namespace {
// Ordered as the PathMode enum, since both lookups cast between an index and a mode.
constexpr std::array<std::string_view, 6> kModeNames = {"REACH",        "TRAIL",
                                                        "ANY_SHORTEST", "ALL_SHORTEST",
                                                        "ANY_SHORTEST_TRAIL", "ALL_SHORTEST_TRAIL"};
}  // namespace

std::string_view mode_name(PathMode m) { return kModeNames[static_cast<std::size_t>(m)]; }

std::expected<PathMode, std::string> mode_from_str(std::string_view text) {
  std::string upper(unicode::trim(text));
  // Only ASCII a to z are raised, so any other letter passes unchanged and then matches no name.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::size_t i = 0; i < kModeNames.size(); ++i)
    if (upper == kModeNames[i]) return static_cast<PathMode>(i);
  std::string msg = "unsupported path mode `";
  // The message quotes the text as received, untrimmed, so " shortest" keeps its leading space.
  msg += text;
  msg += "`";
  return std::unexpected(std::move(msg));
}

}  // namespace qn_ir::path
