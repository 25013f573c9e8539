#pragma once

// The environment of one SPARQL request: the time view it reads, the vocabulary and prefixes
// its text may use, and the instant NOW() answers. Built by the facade from the view the
// request runs through; read only by the SPARQL component, for one request.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qn-ir/view.h"
#include "qn-sparql/parse.h"

namespace qn_sparql::env {

struct Env {
  // Every pattern is read under this view unless a time IRI overrides a part of it.
  qn_ir::view::View view;
  // Bound to the preset prefix `v`.
  std::string vocab_namespace = "urn:quarnel:v:";
  // The database's declared prefixes (name, namespace IRI), in declaration order.
  std::vector<std::pair<std::string, std::string>> prefixes;
  // What NOW() returns: milliseconds since the Unix epoch.
  std::int64_t now_ms = 0;
  // The view reads the uncommitted state of an open write transaction.
  bool in_write_scope = false;

  // An environment with `view` and every other field at its default.
  static Env make(qn_ir::view::View view) { return Env{std::move(view), "urn:quarnel:v:", {}, 0, false}; }

  // The part the parser reads; borrows this Env.
  parse::PrefixEnv prefix_env() const { return parse::PrefixEnv{vocab_namespace, prefixes}; }
};

}  // namespace qn_sparql::env
