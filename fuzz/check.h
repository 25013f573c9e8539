#pragma once

// What a fuzz target does when the code under test breaks a promise: name it on stderr and
// abort, so that libFuzzer (or the corpus replay under ctest) reports the input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qn_fuzz {

[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::string text = "fuzz check failed: ";
  text.append(what).append("\n").append(detail).append("\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::abort();
}

inline std::string_view text_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qn_fuzz
