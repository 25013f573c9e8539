#pragma once

// Freeing a structure of many parts (a tree of a million JSON values, a map of 100,000 terms)
// takes most of a second; a caller that already has its answer must not wait for it.

#include <system_error>
#include <thread>
#include <utility>

namespace qn_core {

// Frees `value` on a thread of its own; here, when no thread can be started. `value` must
// share nothing with what the caller goes on using.
template <class T>
void free_detached(T value) {
  try {
    std::thread([v = std::move(value)]() mutable { T gone = std::move(v); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the lambda, and `value` with it, is freed here after all.
  }
}

}  // namespace qn_core
