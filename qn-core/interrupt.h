#pragma once

// Stopping a long call from outside the engine. Whoever runs an operation may install a check
// for its thread; SQLite's progress handler and the engine's row loops poll, and once the check
// says stop, every later poll of that call says so too, so the call unwinds with an error and
// its transaction is rolled back. A check may be costly (the Python module takes the
// interpreter lock in it), so polls ask it only every `kPollPeriod` times.

#include <cstdint>

#include "qn-core/error.h"

namespace qn_core::interrupt {

// Asked with its context on the thread that installed it; true stops the call.
using Check = bool (*)(void* ctx);

inline constexpr std::uint32_t kPollPeriod = 1024;

struct ThreadState {
  Check check = nullptr;
  void* ctx = nullptr;
  std::uint32_t count = 0;
  bool stopped = false;
  std::uint32_t shielded = 0;
};

ThreadState& thread_state() noexcept;

// Installs `check` for the current thread while alive, the previous one restored after.
class Scope {
 public:
  Scope(Check check, void* ctx) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  ThreadState saved_;
};

// A stretch whose work must not be undone (what follows a commit): polls inside report nothing
// and never ask the check, so a signal stays pending for the caller.
class Shield {
 public:
  Shield() noexcept { ++thread_state().shielded; }
  ~Shield() { --thread_state().shielded; }
  Shield(const Shield&) = delete;
  Shield& operator=(const Shield&) = delete;
};

// Whether the current call is to stop. False without an installed check.
inline bool poll() noexcept {
  ThreadState& s = thread_state();
  if (s.check == nullptr || s.shielded != 0) return false;
  if (s.stopped) return true;
  if (++s.count < kPollPeriod) return false;
  s.count = 0;
  s.stopped = s.check(s.ctx);
  return s.stopped;
}

// Whether a poll of the current call has said stop; asks nothing.
inline bool stopped() noexcept { return thread_state().stopped; }

// Like `poll`, but asks the check now whatever the period: for the last moment at which
// stopping still undoes the work (right before a commit), and for waits that poll rarely.
inline bool poll_now() noexcept {
  ThreadState& s = thread_state();
  if (s.check == nullptr || s.shielded != 0) return false;
  if (!s.stopped) {
    s.count = 0;
    s.stopped = s.check(s.ctx);
  }
  return s.stopped;
}

// The error of a call stopped this way: `Sqlite` with SQLite's own code and text for it, as a
// statement stopped by the progress handler reports.
Error interrupted();

}  // namespace qn_core::interrupt
