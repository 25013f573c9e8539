#pragma once

// The vocabulary of a database: its default namespace for bare names and its declared prefixes,
// next to the built-in prefixes. Short names (Cypher labels, keys and types, the names of path
// expressions, "@id" references) resolve to IRIs through it, and IRIs render back to short names.
// The settings are ordinary statements about "urn:quarnel:sys:db".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/result.h"
#include "qn-core/value.h"

namespace qn_core::mapping {

// A vocabulary as read once; it does not follow later changes of the settings. Read-only after
// construction, so it may be shared between threads.
class Vocab {
 public:
  // The default vocabulary: namespace "urn:quarnel:v:" and no declared prefix.
  Vocab();
  Vocab(std::string namespace_iri, std::vector<std::pair<std::string, std::string>> prefixes);

  // Reads the settings on `exec` (inside the caller's transaction); the namespace defaults to
  // "urn:quarnel:v:". Fails only with the errors of the term lookups and reads.
  [[nodiscard]] static Result<Vocab> load(Executor& exec);

  const std::string& namespace_iri() const { return namespace_; }
  // The declared prefixes in the order read.
  const std::vector<std::pair<std::string, std::string>>& prefixes() const { return prefixes_; }

  // The namespace of a prefix: the built-in ones (v, qn, sys, rdf, rdfs, xsd) win over a
  // declared prefix of the same name; names compare case-sensitively.
  std::optional<std::string> prefix_iri(std::string_view name) const;
  // An "@id" reference: a CURIE of a known prefix or an absolute IRI, canonicalised (skolem
  // IRIs become node, blank-node, statement and transaction values). Fails with a message.
  std::expected<value::Value, std::string> resolve_id(std::string_view text) const;
  // A label, key, type or bare name: with `allow_curie` and a ":" in the text an absolute IRI
  // in angle brackets, a CURIE or an absolute IRI, otherwise the namespace followed by the
  // percent-encoded text.
  std::expected<std::string, std::string> resolve_text(std::string_view text, bool allow_curie) const;
  // The short form of an IRI for display, which `resolve_text` with `allow_curie` turns back
  // into this IRI; two IRIs never share one. A bare name when it lies directly in the
  // namespace and encoding the name gives its local part back, else the longest matching
  // prefix that resolves to its namespace, else the IRI unchanged, or in angle brackets when
  // its scheme is a prefix name or it is no absolute IRI.
  std::string render(std::string_view iri) const;

 private:
  std::string namespace_;
  std::vector<std::pair<std::string, std::string>> prefixes_;
};

struct Settings {
  std::optional<std::string> namespace_iri;
  std::vector<std::pair<std::string, std::string>> prefixes;
};

// The settings statements of the current state (valid time plays no part), read on `exec`
// inside the caller's transaction; malformed settings are passed over. Read once per content
// of a connection that keeps memos of it (Executor::content_memos).
[[nodiscard]] Result<Settings> read_settings(Executor& exec);

// Percent-encodes the characters a bare name cannot carry in an IRI (controls, space, `"`, `%`,
// `<`, `>`, `\`, `^`, backquote, `{`, `|`, `}`, DEL); other characters, non-ASCII included, stay.
std::string pct_encode(std::string_view text);
// Decodes "%" and two hex digits; a stray "%" stays. The input is returned unchanged when the
// decoded bytes are not valid UTF-8.
std::string pct_decode(std::string_view text);
// A scheme (letter, then letters, digits, "+", "-", "."), ":", and a rest without white space,
// controls or any of `"<>\^` backquote `{|}`.
bool is_absolute_iri(std::string_view text);
// Why `text` is not an absolute IRI ("it holds a space"), or nullopt when it is one.
std::optional<std::string> iri_fault(std::string_view text);

}  // namespace qn_core::mapping
