#include "runtime/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace runtime {
namespace {

// The handler may only read plain memory and call async-signal-safe functions, so the paths
// live in a fixed table. A slot is free (0), being filled or emptied (1), or armed (2); the
// handler removes armed paths only.
constexpr int kSlots = 32;
constexpr size_t kMaxPath = 4096;
struct Slot {
  std::atomic<int> state{0};
  char path[kMaxPath];
};
std::array<Slot, kSlots> g_slots;
std::atomic<bool> g_line_shown{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Cleanup() {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == 2) (void)::unlink(slot.path);
  }
  if (g_line_shown.load()) {
    static const char kErase[] = "\r\x1b[K";
    (void)!::write(STDERR_FILENO, kErase, sizeof kErase - 1);
  }
}

void OnSignal(int sig) {
  Cleanup();
  // End as the signal would have: the default action, delivered when the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Takes over the signals whose action is still the default one (checked at every
// registration, which is rare).
void InstallHandlers() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  for (int sig : kSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    bool is_default = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    (void)::sigaction(sig, &action, nullptr);
  }
}

int Arm(const std::string& path) {
  if (path.empty() || path.size() >= kMaxPath) return -1;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(2);
    return i;
  }
  return -1;
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) : slot_(Arm(path)) {}

RemoveOnInterrupt::~RemoveOnInterrupt() { Forget(); }

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

RemoveOnInterrupt& RemoveOnInterrupt::operator=(RemoveOnInterrupt&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemoveOnInterrupt::Forget() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(0);
  slot_ = -1;
}

void SetStderrLineShown(bool shown) { g_line_shown.store(shown); }

void RunInterruptCleanupForTesting() { Cleanup(); }

}  // namespace runtime
