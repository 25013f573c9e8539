#include "qn-core/iri.h"

#include <cstddef>

#include "qn-core/shown.h"

namespace qn_core::iri {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the scheme before its colon, or 0 when there is none: "http:x" gives 4, while "a/b:c"
// gives 0 because '/' ends the scan before the colon.
std::size_t scheme_length(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Trace of "/a/b/../c/./d": "/a" and "/b" are appended, "/../" drops "/b", "/c" is appended,
  // "/./" is skipped, and "/d" is appended, giving "/a/c/d".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Only two characters are removed, so the slash that starts the next segment stays.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment runs from its leading slash up to, but not including, the next slash.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

struct IriParts {
  std::string_view scheme, authority, path, query, fragment;
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

IriParts split_iri(std::string_view s) {
  IriParts p;
  if (std::size_t n = scheme_length(s)) {
    p.has_scheme = true;
    p.scheme = s.substr(0, n);
    s.remove_prefix(n + 1);
  }
  // The fragment is cut first, so a '?' inside it stays part of the fragment. The query is cut
  // next, so the authority below ends at the first '/' of what is left.
  if (auto h = s.find('#'); h != std::string_view::npos) {
    p.has_fragment = true;
    p.fragment = s.substr(h + 1);
    s = s.substr(0, h);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    p.has_authority = true;
    s.remove_prefix(2);
    std::size_t end = s.find('/');
    if (end == std::string_view::npos) end = s.size();
    p.authority = s.substr(0, end);
    s.remove_prefix(end);
  }
  // The views point into the caller's text and may be empty; the `has_` flags tell an empty part
  // from an absent one.
  p.path = s;
  return p;
}

}  // namespace

bool has_scheme(std::string_view ref) { return scheme_length(ref) > 0; }

std::optional<std::string> check_absolute_iri(std::string_view iri) {
  // The scheme is checked before the loop; the loop then checks every character of the text,
  // scheme included.
  if (iri.empty()) return std::string("empty IRI");
  if (scheme_length(iri) == 0) return shown::between(iri) + " has no scheme";
  for (std::size_t i = 0; i < iri.size(); ++i) {
    auto c = static_cast<unsigned char>(iri[i]);
    // Bytes 0x80 and above pass, so non-ASCII UTF-8 is accepted as it stands.
    if (c <= 0x20 || c == 0x7f) return shown::between(iri) + " contains white space or a control character";
    switch (c) {
      case '<': case '>': case '"': case '{': case '}': case '|': case '^': case '`': case '\\':
        return shown::between(iri) + " contains the character `" + std::string(1, static_cast<char>(c)) + "`";
      case '%':
        // The test is `>=` so that `iri[i + 2]` is never read past the end: "a:%4" fails here.
        if (i + 2 >= iri.size() || !is_hex(iri[i + 1]) || !is_hex(iri[i + 2]))
          return shown::between(iri) + " contains a malformed percent escape";
        break;
      default: break;
    }
  }
  return std::nullopt;
}

std::string resolve_iri(std::string_view base, std::string_view ref) {
  IriParts r = split_iri(ref);
  IriParts b = split_iri(base);
  std::string scheme, authority, path, query;
  bool has_auth = false, has_query = false;
  // A reference with its own scheme or authority takes nothing from the base but, lacking a
  // scheme, the base's one.
  if (r.has_scheme || r.has_authority) {
    // The reference keeps its own authority, path and query; only a scheme may come from the base.
    scheme = r.has_scheme ? r.scheme : b.scheme;
    has_auth = r.has_authority;
    authority = r.authority;
    path = remove_dot_segments(r.path);
    has_query = r.has_query;
    query = r.query;
  } else {
    scheme = b.scheme;
    has_auth = b.has_authority;
    authority = b.authority;
    // An empty path, as in "?q" or "#f", keeps the base path, and keeps the base query unless the
    // reference brings one.
    if (r.path.empty()) {
      path = b.path;
      has_query = r.has_query || b.has_query;
      query = r.has_query ? r.query : b.query;
    } else {
      if (r.path[0] == '/') {
        path = remove_dot_segments(r.path);
      } else {
        std::string merged;
        if (b.has_authority && b.path.empty()) {
          merged = "/" + std::string(r.path);
        } else {
          auto slash = b.path.rfind('/');
          merged = slash == std::string_view::npos ? std::string(r.path)
                                                   : std::string(b.path.substr(0, slash + 1)) + std::string(r.path);
        }
        path = remove_dot_segments(merged);
      }
      has_query = r.has_query;
      query = r.query;
    }
  }
  // The fragment always comes from the reference, never from the base.
  std::string out = scheme + ":";
  if (has_auth) out += "//" + authority;
  out += path;
  if (has_query) out += "?" + query;
  if (r.has_fragment) out += "#" + std::string(r.fragment);
  return out;
}

std::optional<std::string> computed_iri(std::string_view ref, std::optional<std::string_view> base) {
  // An absolute reference takes nothing from a base, so it serves as its own.
  if (has_scheme(ref)) base = ref;
  if (!base) return std::nullopt;
  std::string out = resolve_iri(*base, ref);
  // A reference whose resolved form still holds a space or a bad escape yields no IRI, not a
  // malformed one.
  if (check_absolute_iri(out)) return std::nullopt;
  return out;
}

}  // namespace qn_core::iri
