// A queue of byte strings from the loggers to one receiver (a front end). Sending waits until
// the receiver takes the item, so records are never dropped or reordered.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace runtime::log {

class LogChannel {
 public:
  // Blocks until a receiver takes the record; false (the record is not delivered) once closed.
  bool Send(std::string record);
  // Blocks until a record arrives; nullopt once the channel is closed and nothing is pending.
  std::optional<std::string> Receive();
  // Wakes every waiting sender and receiver; later sends fail.
  void Close();

 private:
  std::mutex send_mu_;  // one sender at a time hands over its record
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;
  bool closed_ = false;
};

}  // namespace runtime::log
