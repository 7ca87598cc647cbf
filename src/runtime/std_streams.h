// Standard output and standard error of the program, with their failures noticed.
//
// InitStandardStreams puts std::cout and std::cerr on buffers that write to file descriptors 1
// and 2 and remember the first write error (a closed pipe, a full disk). After an error a
// stream writes nothing more and is marked bad, so a long output stops at the failure. SIGPIPE
// gets a handler that does nothing: a write to a closed pipe then fails with EPIPE instead of
// killing the process, and (unlike an ignored signal) programs the command starts, such as exec
// credential plug-ins, still get the default behaviour.
//
// FinishStandardStreams, at the end of main, turns a failed stream into exit status 1: a failed
// standard output is reported on standard error as "Error: write /dev/stdout: <reason>"; a failed
// standard error ends the command with status 1 silently.
#pragma once

#include <mutex>
#include <streambuf>
#include <string>

namespace runtime {

// A stream buffer over a file descriptor. It keeps no put area, so every write goes through
// overflow or xsputn under one lock and threads may share the stream; text collects until the
// stream is flushed (std::cerr flushes after each output) or 64 KiB are waiting; on a terminal,
// at the end of each line as well, so a person sees lines as they are written.
class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  // The errno of the first failed write, 0 while every write succeeded.
  int error();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool FlushLocked();

  const int fd_;
  const bool line_buffered_;
  std::mutex mu_;
  std::string pending_;
  int error_ = 0;
};

void InitStandardStreams();
// Flushes both streams; returns `status` when both were written in full, otherwise 1.
int FinishStandardStreams(int status);

}  // namespace runtime
