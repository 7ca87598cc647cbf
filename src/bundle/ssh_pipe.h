// An in-memory pipe between a writing task and a reader: the writer blocks while the buffer is
// full, the reader while it is empty; an error the writer closes with reaches the reader after
// the bytes written before it, and a closed reading end fails the writer's next write.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace bundle {

class Pipe {
 public:
  explicit Pipe(size_t capacity = 1 << 20) : ring_(capacity) {}

  common::Status Write(std::string_view data);
  // Ends the stream: with no error the reader sees the end of the file, otherwise the error.
  void CloseWrite(std::optional<common::Error> error = std::nullopt);
  // Up to n bytes; 0 at the end of the stream.
  common::Result<size_t> Read(char* buf, size_t n);
  void CloseRead();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<char> ring_;  // size_ bytes from head_, wrapping around
  size_t head_ = 0;
  size_t size_ = 0;
  bool write_closed_ = false;
  bool read_closed_ = false;
  std::optional<common::Error> error_;
};

}  // namespace bundle
