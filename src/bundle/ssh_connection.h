// One SSH connection to a node (libssh): dialing with password or key authentication, one
// command line per channel with its exit status, and the SCP protocol on a channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bundle/communicator.h"
#include "common/error.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace bundle {

struct SshSettings {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;     // password authentication when private_key is empty
  std::string private_key;  // PEM; key authentication only
  int timeout_seconds = 30;
};

// A channel running one command line; closed and freed with the object.
class SshChannel {
 public:
  explicit SshChannel(ssh_channel_struct* channel) : channel_(channel) {}
  ~SshChannel();
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  // Runs the command line on the channel.
  common::Status Exec(const std::string& line);
  common::Status WriteAll(std::string_view data);
  // Exactly n bytes; an error when the stream ends before.
  common::Status ReadExact(char* buf, size_t n);
  // Up to n bytes of standard output; 0 at its end.
  common::Result<size_t> ReadSome(char* buf, size_t n);
  // Reads both output streams to their end (the stop token ends it early), then the exit
  // status.
  common::Result<int> Finish(const Context& ctx);
  void SendEof();

 private:
  ssh_channel_struct* channel_;
};

class SshConnection {
 public:
  // Connects and authenticates. The node's host key is accepted as presented (nodes are
  // replaced with new keys on the same addresses); its SHA-256 fingerprint is logged at debug
  // level.
  static common::Result<std::unique_ptr<SshConnection>> Dial(const SshSettings& settings,
                                                             const LogSink& log);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // A new session channel, not yet running anything.
  common::Result<std::unique_ptr<SshChannel>> OpenChannel();
  // A new channel running the command line ("failed to create session: ..." when the channel
  // cannot be opened).
  common::Result<std::unique_ptr<SshChannel>> Start(const std::string& line);
  // Runs the command line to its end: its exit status.
  common::Result<int> Run(const Context& ctx, const std::string& line);
  common::Status Close();

 private:
  explicit SshConnection(ssh_session_struct* session) : session_(session) {}
  ssh_session_struct* session_;
};

// Whether the text is a private key libssh can use (PEM or OpenSSH form).
common::Status CheckPrivateKey(const std::string& pem);

// SCP on a channel that runs "scp -t <path>": sends one file.
common::Status ScpSend(SshChannel& channel, const std::string& name, std::string_view content,
                       const std::string& mode);
// Whether the text is a private key libssh can use (PEM or OpenSSH form).
common::Status CheckPrivateKey(const std::string& pem);

// SCP on a channel that runs "scp -f <path>": receives one file into `sink`; `on_size` (when
// set) learns the announced size before the first byte.
common::Status ScpReceive(SshChannel& channel,
                          const std::function<common::Status(std::string_view)>& sink,
                          const std::function<void(uint64_t)>& on_size = nullptr);

}  // namespace bundle
