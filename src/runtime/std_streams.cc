/*
 * Replaces the buffers of std::cout and std::cerr with FdOutputBuffer objects that collect text,
 * write it to descriptors 1 and 2, and keep the first write error. InitStandardStreams installs
 * them along with a no-op SIGPIPE handler. FinishStandardStreams flushes both and turns a recorded
 * error into status 1.
 */
#include "runtime/std_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "common/files.h"

namespace runtime {
namespace {

constexpr size_t kFlushSize = 64 * 1024;

void IgnoreSignal(int) {}

FdOutputBuffer& StdoutBuffer() {
  static auto* buffer = new FdOutputBuffer(STDOUT_FILENO);  // never destroyed: used until exit
  return *buffer;
}

FdOutputBuffer& StderrBuffer() {
  static auto* buffer = new FdOutputBuffer(STDERR_FILENO);
  return *buffer;
}

}  // namespace

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd), line_buffered_(::isatty(fd) == 1) {}

int FdOutputBuffer::error() {
  std::lock_guard<std::mutex> lk(mu_);
  return error_;
}

bool FdOutputBuffer::FlushLocked() {
  size_t done = 0;
  // Writes in a loop because write may accept only part of the bytes. EINTR retries, a zero-byte
  // write counts as EIO, and any other failure keeps errno and stops.
  while (error_ == 0 && done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Cleared even after a failure, so bytes that were not written are dropped rather than retried.
  pending_.clear();
  return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  // An eof argument is a flush request with nothing to add, so it succeeds without output.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize FdOutputBuffer::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lk(mu_);
  // Returning 0 makes the ostream set badbit, so every output after the first error fails at once.
  if (error_ != 0) return 0;
  pending_.append(s, static_cast<size_t>(n));
  const bool line_end =
      line_buffered_ && std::char_traits<char>::find(s, static_cast<size_t>(n), '\n') != nullptr;
  if ((pending_.size() >= kFlushSize || line_end) && !FlushLocked()) return 0;
  return n;
}

int FdOutputBuffer::sync() {
  std::lock_guard<std::mutex> lk(mu_);
  return FlushLocked() ? 0 : -1;
}

void InitStandardStreams() {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets other system calls interrupted by SIGPIPE resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
  std::cout.rdbuf(&StdoutBuffer());
  std::cerr.rdbuf(&StderrBuffer());
}

int FinishStandardStreams(int status) {
  std::cout.flush();
  std::cerr.flush();
  // Standard output is checked first; if standard error failed too, the report is lost but status
  // 1 is still returned.
  if (int err = StdoutBuffer().error(); err != 0) {
    std::cerr << "Error: " << common::PathError("write", "/dev/stdout", err).message() << "\n";
    std::cerr.flush();
    return 1;
  }
  return StderrBuffer().error() != 0 ? 1 : status;
}

}  // namespace runtime
