/*
 * Routes SIGINT and SIGTERM through a self-pipe to a dedicated thread, so the clean-up callback
 * runs outside signal context. Start creates both pipes, publishes the signal pipe's write end,
 * installs the handler and starts Watch, and the destructor undoes these steps in reverse. All of
 * this state is file-global, which is why only one watcher can be armed.
 */
#include "bundle/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bundle {
namespace {

std::atomic<int> g_signal_fd{-1};
struct sigaction g_old_int, g_old_term;

void OnSignal(int sig) {
  // write may change errno, which the interrupted code could be reading.
  const int saved = errno;
  const int fd = g_signal_fd.load();
  const char c = static_cast<char>(sig);
  if (fd >= 0) (void)!::write(fd, &c, 1);
  errno = saved;
}

int g_pipe[2] = {-1, -1};  // signal pipe: read end watched, write end for the handler
int g_stop[2] = {-1, -1};  // stop pipe of the current watcher

void ClosePair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

common::Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(
    std::function<void()> on_signal) {
  if (g_signal_fd.load() >= 0) return common::Error("an interrupt watcher is already armed");
  // The signal pipe is non-blocking, so the handler never blocks on a full pipe.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_stop, O_CLOEXEC) != 0) {
    const int err = errno;
    ClosePair(g_pipe);
    ClosePair(g_stop);
    return common::Error(std::string("interrupt watcher: ") + std::strerror(err));
  }
  std::unique_ptr<InterruptWatcher> w(new InterruptWatcher());
  w->on_signal_ = std::move(on_signal);
  w->stop_fd_ = g_stop[1];
  g_signal_fd.store(g_pipe[1]);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &g_old_int);
  ::sigaction(SIGTERM, &sa, &g_old_term);
  // The raw pointer stays valid because the destructor joins the thread before the object goes
  // away.
  w->thread_ = std::thread([p = w.get()] { p->Watch(); });
  return w;
}

void InterruptWatcher::Watch() {
  pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {g_stop[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first, so a stop wins when both pipes are ready.
    if (fds[1].revents != 0) return;  // disarmed
    if (fds[0].revents != 0) break;
  }
  on_signal_();
  // _Exit skips atexit handlers and static destructors.
  std::_Exit(1);
}

InterruptWatcher::~InterruptWatcher() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  const char c = 0;
  (void)!::write(stop_fd_, &c, 1);
  if (thread_.joinable()) thread_.join();
  g_signal_fd.store(-1);
  ClosePair(g_pipe);
  ClosePair(g_stop);
}

}  // namespace bundle
