// Node communicators: moving files to and from one cluster node and running programs on it.
// Collectors speak only to NodeCommunicator, so that they work over every channel alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bundle/log.h"
#include "common/error.h"

namespace bundle {

// The cancellation context every operation takes first.
using Context = std::stop_token;

// Where communicators and collectors write their log lines (the run's bundle log).
using LogSink = std::function<void(LogLevel, const std::string&)>;

// A readable, closable stream of a remote file. Read returns 0 at the end of the file.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  virtual common::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual common::Status Close() = 0;
  // The file's size when the channel announces it before the data (SCP does); may wait for the
  // announcement. nullopt when unknown.
  virtual std::optional<uint64_t> Size() { return std::nullopt; }
};

class NodeCommunicator {
 public:
  virtual ~NodeCommunicator() = default;
  virtual common::Status UploadFile(const Context& ctx, const std::string& content,
                                    const std::string& remote_path, uint32_t mode) = 0;
  virtual common::Result<std::unique_ptr<ReadStream>> DownloadFile(
      const Context& ctx, const std::string& remote_path) = 0;
  // 255 with an error: the program could not be started or its end not observed. Non-zero
  // without an error: the program ran and failed.
  struct ExitResult {
    int32_t code = 0;
    std::optional<common::Error> error;
  };
  virtual ExitResult ExecuteCommand(const Context& ctx, const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& working_dir) = 0;
  virtual ExitResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) = 0;
  virtual common::Result<bool> CheckFileExists(const Context& ctx, const std::string& path) = 0;
  virtual std::string GetProtocolName() const = 0;
};

}  // namespace bundle
