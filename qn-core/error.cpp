/*
 * Turns each Error variant into its code name and its display text. Code names come from a table
 * indexed by the variant's index, so the table order, the Code enum and Error::Variant must stay
 * aligned. message() visits the variant with one lambda per alternative. The lambdas that name
 * stored identifiers go through a local helper that asks the caller's Namer first and falls back
 * to the identifier's text form.
 */
#include "qn-core/error.h"

#include <fmt/format.h>

#include "qn-core/overloaded.h"
#include "qn-core/shown.h"
#include "qn-core/value.h"

namespace qn_core::error {
namespace {

using qn_core::Overloaded;

// Entry i names the alternative at index i of Error::Variant and the Code value i. Adding or
// moving a variant means editing the same place here and in both enums, because the static_assert
// below compares only the counts.
constexpr std::string_view kCodeNames[] = {
    "UniqueViolation", "ValueTypeMismatch", "CascadeLimitExceeded", "PathLimitExceeded",
    "NotLive", "InvalidPatch", "SelfReference", "ReservedNamespace", "InvalidGraphName",
    "GraphNotFound", "GraphExists", "SchemaConflict", "FormatVersion", "Parse", "Unsupported",
    "Eval", "DeleteConnectedNode", "InvalidQuery", "MissingCapability", "InvalidTerm",
    "InvalidInterval", "NotUniquePredicate", "Reentrant", "ForeignFile", "Sqlite", "Custom"};
static_assert(std::size(kCodeNames) == std::variant_size_v<Error::Variant>);

}  // namespace

std::string_view language_name(Language l) {
  switch (l) {
    case Language::Sparql: return "Sparql";
    case Language::Cypher: return "Cypher";
    case Language::Path: return "Path";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an out-of-range
  // integer.
  return "?";
}

std::string_view term_position_name(TermPosition p) {
  switch (p) {
    case TermPosition::Subject: return "Subject";
    case TermPosition::Predicate: return "Predicate";
    case TermPosition::Object: return "Object";
    case TermPosition::Key: return "Key";
    case TermPosition::Value: return "Value";
  }
  return "?";
}

// Indexes the table by the enumerator's value, so Code::Parse (13) yields "Parse". The
// precondition is that c is one of the 26 enumerators.
std::string_view code_name(Code c) { return kCodeNames[static_cast<std::size_t>(c)]; }

// Reads the same table, but by the held alternative's index rather than through Code.
std::string_view Error::code_name() const { return kCodeNames[v_.index()]; }

std::string Error::message(const Namer& name) const {
  // Prefers the caller's name. With no Namer, or when the Namer answers nullopt, it falls back to
  // the identifier's text form.
  auto shown = [&name](id::ObjectId id) {
    auto named = name ? name(id) : std::nullopt;
    return named ? std::move(*named) : id.text();
  };
  return std::visit(
      Overloaded{
          [&](const UniqueViolation& e) {
            return fmt::format("unique violation on {}: value {} is already held by {}",
                               shown(e.predicate), shown(e.value), shown(e.subject));
          },
          [&](const ValueTypeMismatch& e) {
            // A value that cannot be named is described by its kind.
            std::optional<std::string> value = e.value && name ? name(*e.value) : std::nullopt;
            // The refused value is shown only when a Namer exists and names it. Otherwise the
            // message gives the name of the tag found, not the identifier's text.
            return fmt::format("value type mismatch on {}: expected {}, got {}", shown(e.predicate),
                               shown(e.expected), value ? *value : std::string(id::tag_name(e.found)));
          },
          [](const CascadeLimitExceeded& e) {
            return fmt::format("cascade from statement {} exceeds the limit of {} statements", e.from.number(),
                               e.limit);
          },
          [](const PathLimitExceeded& e) {
            // When hops is set, the hop bound stopped the search; otherwise limit counts search
            // states.
            if (e.hops)
              return fmt::format(
                  "path search stopped at the limit of {} hops (option pathMaxHops) with relationships left to "
                  "follow; raise pathMaxHops or give the pattern an upper bound within it",
                  e.limit);
            return fmt::format("path search exceeds the limit of {} search states", e.limit);
          },
          [](const NotLive& e) {
            // A statement as the caller names it, by its number; a node by its elementId.
            if (e.tx) return fmt::format("transaction {} does not exist", *e.tx);
            // Checked only after tx. A non-empty elementId switches the subject to the node and
            // the verb from "retracted" to "deleted".
            const bool node = !e.node.empty();
            const std::string what = node ? "node with elementId " + value::quote(e.node)
                                          : fmt::format("statement {}", e.eid.number());
            const char* gone = node ? "deleted" : "retracted";
            // With no retracting transaction, nothing has the identifier. With a transaction but
            // no time, that transaction is the open one.
            if (!e.retracted_by) return fmt::format("{} does not exist", what);
            if (!e.retracted_at) return fmt::format("{} was {} earlier in this transaction", what, gone);
            return fmt::format("{} was {} by transaction {} at {}", what, gone, *e.retracted_by,
                               value::format_datetime(*e.retracted_at, 0));
          },
          [](const InvalidPatch& e) { return "invalid patch: " + e.text; },
          [](const SelfReference& e) {
            return fmt::format("statement {} would reference itself", e.eid.number());
          },
          [](const ReservedNamespace& e) { return "reserved namespace: " + shown::between(e.text, "", ""); },
          [](const InvalidGraphName& e) { return "invalid graph name: " + e.text; },
          [](const GraphNotFound& e) { return "graph not found: " + e.text; },
          [](const GraphExists& e) { return "graph already exists: " + e.text; },
          [&](const SchemaConflict& e) {
            std::string change = "schema change";
            // With a flag, the message names it and, when given, the predicate, as in "setting
            // sys:unique on <name>". Without a flag it stays "schema change".
            if (!e.flag.empty()) change = "setting " + e.flag + (e.predicate ? " on " + shown(*e.predicate) : "");
            std::string numbers;
            // Joins the statement numbers with commas, so eids numbered 4 and 9 give "4, 9". An
            // empty list leaves the text ending in "statements ".
            for (const auto& eid : e.eids) numbers += (numbers.empty() ? "" : ", ") + std::to_string(eid.number());
            return fmt::format("{} conflicts with live statements {}", change, numbers);
          },
          [](const FormatVersion& e) {
            return fmt::format("format version {} is newer than the supported version {}", e.stored, e.supported);
          },
          [](const Parse& e) {
            std::string out(language_name(e.language));
            out += " parse error";
            if (e.position) out += fmt::format(" at {}:{}", e.position->line, e.position->column);
            out += ": ";
            out += e.text;
            return out;
          },
          [](const Unsupported& e) { return "unsupported: " + e.text; },
          [](const Eval& e) { return fmt::format("{} evaluation error: {}", language_name(e.language), e.text); },
          [&](const DeleteConnectedNode& e) {
            // A non-empty elementId wins over the stored node identifier.
            std::string node = e.element_id.empty() ? shown(e.node) : "with elementId " + value::quote(e.element_id);
            return fmt::format("cannot delete node {}: it still has {} relationship(s); DETACH DELETE deletes them with it",
                               node, e.relationships);
          },
          [](const InvalidQuery& e) { return "invalid query: " + e.text; },
          [](const MissingCapability& e) {
            return fmt::format("the host lacks the `{}` capability required by the query engine", e.name);
          },
          [&](const InvalidTerm& e) {
            // The term's name, when given, follows the text directly with no separator between
            // them.
            return fmt::format("invalid term in {} position: {}{}", term_position_name(e.position), e.text,
                               e.term ? shown(*e.term) : std::string());
          },
          [](const InvalidInterval& e) {
            // A bound shows its milliseconds only when its caller-written text is empty.
            auto bound = [](std::int64_t ms, const std::string& text) { return text.empty() ? std::to_string(ms) : text; };
            return fmt::format("invalid valid-time interval [{}, {})", bound(e.start, e.start_text), bound(e.end, e.end_text));
          },
          [&](const NotUniquePredicate& e) {
            return fmt::format("predicate {} is not unique: upsert needs it flagged sys:unique true", shown(e.predicate));
          },
          [](const Reentrant&) { return std::string("re-entrant write on the same database"); },
          [](const ForeignFile& e) { return shown::between(e.path, "", "") + " is not a quarnel database"; },
          [](const Sqlite& e) { return fmt::format("sqlite: {} (code {})", e.message, e.extended); },
          [](const Custom& e) { return e.error ? e.error->message() : std::string(); },
      },
      v_);
}

}  // namespace qn_core::error
