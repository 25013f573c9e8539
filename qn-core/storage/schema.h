#pragma once

// The database file's schema, format version 1, as one text of SQL statements.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn_core::storage {

inline constexpr std::int64_t kFormatVersion = 1;

// The built-in schema: six tables, twelve indexes, the `event` view and nine invariant
// triggers, in creation order, with comment lines. Its first line names the format version.
std::string_view schema_text();

// Splits a schema text into statements, each trimmed and (but for a last one without it)
// ending in ";". Comments are dropped; a quoted string keeps its "--" and ";"; a trigger runs
// to its END, so the semicolons of its body stay inside it; empty statements are dropped.
std::vector<std::string> split_statements(std::string_view text);

}  // namespace qn_core::storage
