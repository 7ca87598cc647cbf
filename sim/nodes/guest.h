// The guest agent of a simulated node: guest operations of the management server act inside the
// node's namespaces as the node account (files through guest_agent.sh, programs through the
// node's shell, or the Windows emulator for Windows nodes).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/dravik/guest_agent.h"
#include "sim/nodes/node.h"

namespace sim::nodes {

class NodeGuest : public dravik::Guest {
 public:
  // `sandbox_pid`: the node's unshare process (its child is the node's first process).
  NodeGuest(const NodeSpec& spec, pid_t sandbox_pid);

  void Record(const std::string& line) override;
  common::Result<int64_t> FileSize(const std::string& path) override;
  common::Status CheckWritable(const std::string& path, bool overwrite) override;
  common::Status WriteFile(const std::string& path, const std::string& content,
                           std::optional<int64_t> permissions, bool overwrite) override;
  common::Status ReadFile(const std::string& path,
                          const std::function<bool(std::string_view)>& sink) override;
  common::Status MoveFile(const std::string& source, const std::string& destination,
                          bool overwrite) override;
  common::Status DeleteFile(const std::string& path) override;
  common::Result<int64_t> StartProgram(const ::dravik::GuestProgramSpec& spec) override;
  std::optional<::dravik::GuestProcessInfo> Process(int64_t pid) override;

 private:
  struct Processes {
    std::mutex mu;
    std::map<int64_t, ::dravik::GuestProcessInfo> by_pid;
  };
  // nsenter into the node's namespaces as the node account, then `args`.
  common::Result<std::vector<std::string>> Enter(std::vector<std::string> args);
  // The path as the node sees it (a Windows node's C:\ paths live under its win/ folder).
  common::Result<std::string> NodePath(const std::string& path) const;
  // Runs guest_agent.sh; its exit code as the guest fault.
  common::Result<std::string> Agent(const std::vector<std::string>& args,
                                    const std::string& input = "",
                                    const std::function<bool(std::string_view)>& sink = {});

  NodeSpec spec_;
  pid_t sandbox_pid_;
  pid_t init_pid_ = -1;
  std::mutex mu_;  // guards init_pid_ and the record file
  std::shared_ptr<Processes> processes_ = std::make_shared<Processes>();
};

// C:\a\b or C:/a//b -> <root>/C/a/b; refuses what is not an absolute path of a drive or climbs
// out of it.
common::Result<std::string> WindowsLocalPath(const std::string& root, const std::string& path);

}  // namespace sim::nodes
