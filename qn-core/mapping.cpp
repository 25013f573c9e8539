/*
 * Translates between IRIs and the names a vocabulary shows: bare names under its namespace, the
 * built-in prefixes, and prefixes declared in the store. `Vocab::load` builds a vocabulary from
 * the settings that `read_settings` reads from statements about the database node, memoized for as
 * long as the content is unchanged. `resolve_text` and `resolve_id` turn written names into IRIs;
 * `render` turns an IRI back into a name that resolves to it again. `pct_encode` and `pct_decode`
 * carry the local part of bare names, and `iri_fault` judges absolute IRIs for messages.
 */
#include "qn-core/mapping.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "qn-core/read.h"
#include "qn-core/term.h"
#include "qn-core/utf8.h"
#include "qn-core/view.h"
#include "qn-core/vocab.h"

namespace qn_core::mapping {
namespace {

// Built-in prefixes other than `v`, whose namespace is the vocabulary's own.
constexpr std::pair<std::string_view, std::string_view> kBuiltins[] = {
    {"sys", vocab::kSys}, {"qn", vocab::kQn}, {"rdf", vocab::kRdf},
    {"rdfs", vocab::kRdfs}, {"xsd", vocab::kXsd}};

// '%' itself is encoded so that a literal percent in a name is never read back as an escape. Bytes
// 128 and above pass unchanged, so UTF-8 names stay readable.
bool needs_pct(unsigned char c) {
  switch (c) {
    case '"': case '%': case '<': case '>': case '\\': case '^': case '`': case '{': case '|':
    case '}': case 127:
      return true;
    default:
      return c <= 32;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Rejects C0 and C1 controls, DEL, the ASCII delimiters below, and any Unicode white space, not
// just the ASCII kinds.
bool iri_forbidden(UChar32 c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return u_isUWhiteSpace(c);
  }
}

}  // namespace

Vocab::Vocab() : namespace_(vocab::kDefaultNs) {}

Vocab::Vocab(std::string namespace_iri, std::vector<std::pair<std::string, std::string>> prefixes)
    : namespace_(std::move(namespace_iri)), prefixes_(std::move(prefixes)) {}

// Lookup order is `v`, then the built-ins, then declared prefixes in stored order, so a
// declaration named like a built-in or an earlier declaration never takes effect.
std::optional<std::string> Vocab::prefix_iri(std::string_view name) const {
  if (name == "v") return namespace_;
  for (auto [builtin, ns] : kBuiltins)
    if (builtin == name) return std::string(ns);
  for (const auto& [declared, ns] : prefixes_)
    if (declared == name) return ns;
  return std::nullopt;
}

// A prefix is tried before the absolute-IRI reading, so "rdf:type" expands through the `rdf`
// prefix even though it would also pass as an IRI with scheme "rdf".
std::expected<value::Value, std::string> Vocab::resolve_id(std::string_view text) const {
  auto colon = text.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(fmt::format("invalid @id `{}`: not a CURIE or an IRI", text));
  std::string iri;
  if (auto ns = prefix_iri(text.substr(0, colon))) {
    iri = *ns;
    iri += text.substr(colon + 1);
  } else if (is_absolute_iri(text)) {
    iri = text;
  } else {
    return std::unexpected(fmt::format("invalid @id `{}`", text));
  }
  return value::Value::iri(iri).canonical();
}

// Without a colon, or when CURIEs are not allowed, the text is a bare name: "a b" becomes the
// namespace followed by "a%20b".
std::expected<std::string, std::string> Vocab::resolve_text(std::string_view text, bool allow_curie) const {
  auto colon = text.find(':');
  if (allow_curie && colon != std::string_view::npos) {
    // The bracketed form is how `render` shows an IRI that no prefix covers and whose scheme
    // reads as a prefix.
    if (text.size() > 2 && text.front() == '<' && text.back() == '>' && is_absolute_iri(text.substr(1, text.size() - 2)))
      return std::string(text.substr(1, text.size() - 2));
    if (auto ns = prefix_iri(text.substr(0, colon))) return *ns + std::string(text.substr(colon + 1));
    if (is_absolute_iri(text)) return std::string(text);
    return std::unexpected(fmt::format("`{}` is neither a declared CURIE nor an absolute IRI", text));
  }
  return namespace_ + pct_encode(text);
}

std::string Vocab::render(std::string_view iri) const {
  // Every name shown must resolve to this IRI again, and no two IRIs may show as one name: a
  // bare name only where encoding it gives back this very local part (so `x%23y` is not `x#y`,
  // which writes as `x#y`).
  if (iri.size() > namespace_.size() && iri.starts_with(namespace_)) {
    std::string_view rest = iri.substr(namespace_.size());
    // A local part with a colon would read back as a CURIE, so it is never shown bare. A part like
    // "a%20b" decodes to "a b" and encodes back unchanged, so it shows as "a b".
    if (rest.find(':') == std::string_view::npos) {
      std::string name = pct_decode(rest);
      if (pct_encode(name) == rest) return name;
    }
  }
  // Longest namespace wins; between equal lengths the name that sorts first byte by byte. A
  // declared prefix that a built-in or an earlier one of its name hides resolves elsewhere, so
  // it names nothing here.
  std::string_view best_name;
  std::string_view best_ns;
  bool found = false;
  auto consider = [&](std::string_view name, std::string_view ns) {
    // An empty namespace would match every IRI, and a name with a colon could not be written as a
    // prefix, so both are skipped. The `prefix_iri` test drops shadowed declarations.
    if (ns.empty() || !iri.starts_with(ns) || name.find(':') != std::string_view::npos || prefix_iri(name) != ns) return;
    if (!found || ns.size() > best_ns.size() || (ns.size() == best_ns.size() && name < best_name)) {
      best_name = name;
      best_ns = ns;
      found = true;
    }
  };
  for (auto [name, ns] : kBuiltins) consider(name, ns);
  consider("v", namespace_);
  for (const auto& [name, ns] : prefixes_) consider(name, ns);
  if (found) return std::string(best_name) + ":" + std::string(iri.substr(best_ns.size()));
  // Unchanged when it reads back as itself; brackets when its scheme would read as a prefix.
  auto colon = iri.find(':');
  // `is_absolute_iri` guarantees a colon past position 0 here. A text that is not absolute at all
  // also gets brackets.
  if (is_absolute_iri(iri) && !prefix_iri(iri.substr(0, colon))) return std::string(iri);
  return "<" + std::string(iri) + ">";
}

Result<Vocab> Vocab::load(Executor& exec) {
  QN_TRY_ASSIGN(Settings settings, read_settings(exec));
  // Without a stored namespace, the default one is used.
  return Vocab(settings.namespace_iri.value_or(std::string(vocab::kDefaultNs)), std::move(settings.prefixes));
}

namespace {

Result<Settings> read_stored_settings(Executor& exec) {
  // Objects repeat across the settings (prefix nodes, namespaces): a small private cache, so
  // nothing uncommitted leaks into a shared one.
  TermReader reader(64);
  // An empty result means the IRI was never stored as a term, so no statement can use it and the
  // setting is simply absent.
  auto lookup = [&](std::string_view iri) { return TermReader::encode(exec, value::Value::iri(iri)); };
  auto objects = [&](ObjectId s, ObjectId p) { return read::triples(exec, TimeView::now(), s, p, std::nullopt); };
  Settings out;
  QN_TRY_ASSIGN(auto db, lookup(vocab::kDb));
  // A store without the database node has no settings, and every default applies.
  if (!db) return out;
  QN_TRY_ASSIGN(auto vocab_p, lookup(vocab::kVocab));
  if (vocab_p) {
    QN_TRY_ASSIGN(auto rows, objects(*db, *vocab_p));
    for (const auto& row : rows) {
      QN_TRY_ASSIGN(value::Value v, reader.decode(exec, row.o, true));
      // Every row is read and each IRI overwrites the one before, so the last row returned wins.
      // Objects that are not IRIs are ignored.
      if (const auto* iri = v.as<value::Iri>()) out.namespace_iri = iri->iri;
    }
  }
  QN_TRY_ASSIGN(auto prefix_p, lookup(vocab::kPrefix));
  QN_TRY_ASSIGN(auto name_p, lookup(vocab::kPrefixName));
  QN_TRY_ASSIGN(auto iri_p, lookup(vocab::kPrefixIri));
  // Prefixes need all three properties; if any was never stored, no prefix can be declared.
  if (!prefix_p || !name_p || !iri_p) return out;
  QN_TRY_ASSIGN(auto declared, objects(*db, *prefix_p));
  for (const auto& decl : declared) {
    QN_TRY_ASSIGN(auto names, objects(decl.o, *name_p));
    QN_TRY_ASSIGN(auto iris, objects(decl.o, *iri_p));
    // A declaration that lacks a name or an IRI is skipped, only the first value of each is used,
    // and values of the wrong kind are dropped at 759.
    if (names.empty() || iris.empty()) continue;
    QN_TRY_ASSIGN(value::Value name, reader.decode(exec, names.front().o, true));
    QN_TRY_ASSIGN(value::Value iri, reader.decode(exec, iris.front().o, true));
    const auto* n = name.as<value::Str>();
    const auto* i = iri.as<value::Iri>();
    if (n && i) out.prefixes.emplace_back(n->s, i->iri);
  }
  return out;
}

// The settings of the content a connection reads, kept while that content is unchanged.
struct SettingsMemo {
  std::optional<Settings> settings;
};

}  // namespace

Result<Settings> read_settings(Executor& exec) {
  SettingsMemo* memo = nullptr;
  // A null result means this executor keeps no memos, so settings are read afresh on every call.
  if (exec::ContentMemos* memos = exec.content_memos()) {
    memo = &memos->get<SettingsMemo>();
    if (memo->settings) return *memo->settings;
  }
  QN_TRY_ASSIGN(Settings out, read_stored_settings(exec));
  // A copy is kept in the memo, and the caller gets its own.
  if (memo) memo->settings = out;
  return out;
}

std::string pct_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Two uppercase hex digits per byte: a space becomes "%20" and '%' becomes "%25".
    if (needs_pct(u))
      out += fmt::format("%{:02X}", u);
    else
      out += c;
  }
  return out;
}

std::string pct_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape must lie wholly inside the text: a trailing "%4", or a '%' before non-hex
    // characters, is kept literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // If the decoded bytes are not valid UTF-8, as with "%FF", the text is returned undecoded, so a
  // name never holds broken UTF-8.
  if (!utf8::valid(out)) return std::string(text);
  return out;
}

bool is_absolute_iri(std::string_view text) { return !iri_fault(text); }

std::optional<std::string> iri_fault(std::string_view text) {
  auto colon = text.find(':');
  // An empty scheme, as in ":x", is rejected, and every character before the first colon must be a
  // scheme character.
  bool scheme = colon != std::string_view::npos && colon > 0;
  for (std::size_t i = 0; scheme && i < colon; ++i) scheme = scheme_char(text[i], i == 0);
  if (!scheme) return "it does not start with a scheme and a colon, such as urn: or http:";
  std::string_view rest = text.substr(colon + 1);
  const auto* p = reinterpret_cast<const std::uint8_t*>(rest.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(rest.size());
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // `U8_NEXT` advances `i` past one code point and gives a negative `c` for an ill-formed
    // sequence; such bytes are passed over without a fault.
    U8_NEXT(p, i, n, c);
    if (c < 0 || !iri_forbidden(c)) continue;
    if (c == ' ') return std::string("it holds a space");
    if (c < 32 || (c >= 127 && c <= 159)) return std::string("it holds a control character");
    if (u_isUWhiteSpace(c)) return std::string("it holds white space");
    // Quotes the offending character as written, from its first byte at `at` up to `i`.
    return "it holds `" + std::string(rest.substr(std::size_t(at), std::size_t(i - at))) + "`";
  }
  return std::nullopt;
}

}  // namespace qn_core::mapping
