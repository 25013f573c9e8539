#pragma once

// The built-in scalar functions of Cypher over runtime values. `call_value` computes every
// function that needs nothing of the statement but its time and fresh-name counter; the entity
// functions, which read the store through the statement state, are the statement's own
// (`Exec::call`), which sends every other name here. Names arrive ASCII lower-cased.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qn-cypher/error.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/value.h"

namespace qn_cypher::exec {
class Exec;
}  // namespace qn_cypher::exec

namespace qn_cypher::exec::funcs {

using error::Result;
using span::Span;
using value::Val;

// What the value functions read of the statement: its time (milliseconds since the Unix
// epoch), read once when it started, and its fresh-name counter.
struct CallEnv {
  std::int64_t now = 0;
  std::uint64_t counter = 0;
};

// Succeeds when min <= given <= max; else the evaluation error
// "<name>() takes <min>..<max> arguments, got <given>".
[[nodiscard]] Result<void> arity(std::string_view name, std::size_t given, std::size_t min, std::size_t max);
// The evaluation error "<name>() is not defined for <kind>", ready to return.
std::unexpected<CypherError> bad(std::string_view name, const Val& v);
// The same for argument `i` of `args`, which should be `takes` ("an Integer"): with more than
// one argument, "<name>() takes <takes> as its <ordinal> argument, not <kind>".
std::unexpected<CypherError> bad_arg(std::string_view name, std::span<const Val> args, std::size_t i,
                                     std::string_view takes);

// range(start, end[, step]) as a list of integers. Fails on a count other than 2 or 3, on
// non-integers, on a zero step and on a list of more than 50000000 elements.
[[nodiscard]] Result<Val> range(std::span<const Val> args);

// The integer of a text: trimmed of Unicode white space, then a decimal integer that fits 64
// bits, or else a float text truncated toward zero; none when neither reads or the float is
// not finite or at least 9.2e18 in magnitude.
std::optional<std::int64_t> parse_int_text(std::string_view text);

// A datetime text for `datetime` (local false) or `localdatetime` (local true): an xsd:dateTime
// form, optionally followed by an IANA zone name in square brackets that gives the offset of a
// wall-clock time without one. None when the text is refused (bad form, out of range, unknown
// zone, a time in a zone's gap).
std::optional<Val> parse_datetime_text(std::string_view text, bool local);

// Whether the null rule applies to a function: a null argument anywhere makes the result null.
bool null_propagates(std::string_view name);

// One call of a value function: `name` ASCII lower-cased, the evaluated arguments (taken over),
// the call's span for the errors that carry one. Evaluation errors for bad arguments;
// `Unsupported` "function `<name>`" at `span` for a catalogue name without implementation;
// none for the entity functions (id, elementid, labels, type, startnode, endnode, keys,
// properties), which the caller answers.
[[nodiscard]] Result<std::optional<Val>> call_value(const CallEnv& env, std::string_view name, std::vector<Val>& args,
                                                    Span span);

// One call of a built-in scalar function in a running statement: the name as written, the
// evaluated arguments (taken over) and the call's span. The entity functions read through the
// statement; every other function goes to `call_value`. Errors of the statement's reads pass
// through unchanged.
[[nodiscard]] Result<Val> call(Exec& ex, std::string_view name, std::vector<Val> args, Span span);

}  // namespace qn_cypher::exec::funcs
