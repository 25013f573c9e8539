#pragma once

// The JSON reader and writer of the operation API: nlohmann's value tree, whose objects keep
// their members in ascending byte order of their keys, written compactly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qn-core/fn_ref.h"

namespace quarnel_json {

using Json = nlohmann::json;

// Arguments are outside input: nesting deeper than this is refused before anything recursive
// (reading, conversion, writing, destruction) sees it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Exactly one JSON value, surrounded by optional whitespace; the error is the reader's message.
std::expected<Json, std::string> parse_json(std::string_view text);
// A text read without the elements of one list, and how many times the text holds that list.
struct Outline {
  Json value;
  std::size_t lists = 0;
};
// Reads `text` as parse_json does, with the same errors, but leaves out the elements of the
// array that is the member `list` of the outermost object: the member is there, an empty
// array. `each_element` then reads them one at a time, so that a list of a million elements
// never stands as one tree (which takes nine times the text's size).
std::expected<Outline, std::string> parse_outline(std::string_view text, std::string_view list);
enum class ElementsRead { Whole, Stopped, Interrupted };
// Calls `each` with each element, in order, of the array that is the `wanted`-th (from 0) member
// `list` of the outermost object of `text`; the last one, `lists - 1` of the outline, is the
// one parse_json keeps. Stops at the first call of `each` that returns false (Stopped) or once
// the caller's check says stop (Interrupted). Requires: parse_outline read `text` without error.
ElementsRead each_element(std::string_view text, std::string_view list, std::size_t wanted,
                          qn_core::FnRef<bool(Json&&)> each);
// An integer written past 64 bits, which the JSON library would read as the nearest float or
// refuse as too large for one, stands in the tree as it was written, however long: a binary
// value (a kind JSON text never gives, so nothing reads it as another number) holding its
// text. That text, digits after an optional minus sign, when `j` is one.
std::optional<std::string_view> written_integer(const Json& j);
// A non-negative JSON integer (JSON's integers may arrive signed or unsigned, or written past
// 64 bits), as a count or a limit: one past 2^64 - 1 asks for no less, and counts as 2^64 - 1.
// None for anything else: a negative integer, a float (2.0 too), another kind.
std::optional<std::uint64_t> count_of(const Json& j);
// The member `name` of an object; null when `obj` is not an object or lacks it.
const Json& member(const Json& obj, std::string_view name);
// "`name` is required": a member that must be given is missing.
std::string required_member(std::string_view name);
// The message refusing member `name` of `obj`, which is not `what` ("a string"): missing (or
// null), it is required; otherwise "`name` must be " and `what`.
std::string member_fault(const Json& obj, std::string_view name, std::string_view what);
// Compact text, object members in ascending byte order; invalid UTF-8 is replaced, never thrown.
std::string write_json(const Json& value);
// Appends `s` as a JSON string, exactly as `write_json` writes it. Large answers are written
// as text directly rather than built as a tree first; these keep the two forms byte-equal.
void append_string(std::string& out, std::string_view s);
// Appends an integer as `write_json` writes it.
void append_int(std::string& out, std::int64_t n);
void append_uint(std::string& out, std::uint64_t n);

// The message refusing the first member of `obj` (in ascending byte order) whose name is not
// in `known`, or none; `of` names what the object is the arguments of. A misspelt member must
// not silently read as absent.
std::optional<std::string> unknown_member(const Json& obj, std::span<const std::string_view> known,
                                          std::string_view of);

// The quoted form of a text used in messages: "a\"b", control and unprintable characters
// as \u{hex}, a long text cut short as qn_core::shown::quoted cuts it.
std::string quote_text(std::string_view text);

// A value as a message names it: its compact JSON text, in which every text or written integer
// of more than qn_core::shown::kChars characters shows its start and an ellipsis, followed by the
// lengths of those cut, as in "xxx…" (1000000 characters).
std::string shown_json(const Json& value);

}  // namespace quarnel_json
