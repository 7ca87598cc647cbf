// The guest side of guest operations: what the agent inside a virtual machine does once the
// management server has checked a call. quenor-sim's nodes provide it (sim/nodes/guest.h);
// without a running node a VM has no agent and its guest operations are unavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dravik/types.h"

namespace sim::dravik {

// The guest of one running VM, acting as the guest account of the call. Failures are Fault()
// errors with the guest fault types (FileNotFound, FileAlreadyExists, NotAFile,
// GuestPermissionDenied).
class Guest {
 public:
  virtual ~Guest() = default;
  // An audit line in the node's own record of guest operations.
  virtual void Record(const std::string& line) = 0;
  // The size of a file the account may read.
  virtual common::Result<int64_t> FileSize(const std::string& path) = 0;
  // Whether a file may be written there (its folder exists; no file there unless `overwrite`).
  virtual common::Status CheckWritable(const std::string& path, bool overwrite) = 0;
  virtual common::Status WriteFile(const std::string& path, const std::string& content,
                                   std::optional<int64_t> permissions, bool overwrite) = 0;
  // Hands the file to `sink` as it is read; false from the sink stops.
  virtual common::Status ReadFile(const std::string& path,
                                  const std::function<bool(std::string_view)>& sink) = 0;
  virtual common::Status MoveFile(const std::string& source, const std::string& destination,
                                  bool overwrite) = 0;
  virtual common::Status DeleteFile(const std::string& path) = 0;
  // Starts the program as the account; its guest process identifier.
  virtual common::Result<int64_t> StartProgram(const ::dravik::GuestProgramSpec& spec) = 0;
  // A process this agent started, with its end time and exit code once it has ended.
  virtual std::optional<::dravik::GuestProcessInfo> Process(int64_t pid) = 0;
};

class GuestAgent {
 public:
  virtual ~GuestAgent() = default;
  // The guest of the VM "namespace/name" when it runs; nullptr otherwise.
  virtual std::shared_ptr<Guest> FindGuest(const std::string& vm_key) = 0;
};

}  // namespace sim::dravik
