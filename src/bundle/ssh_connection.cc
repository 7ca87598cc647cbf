/*
 * Owns libssh sessions and channels and builds command runs and SCP transfers on them. Dial
 * creates the session, sets options, connects, logs the host key fingerprint and authenticates. A
 * connection then opens channels, runs one command line on each and collects its exit status
 * through Finish. Exact-length reads and full writes on SshChannel carry the SCP exchanges, where
 * each step is confirmed by a one-byte status; ScpSend and ScpReceive need a channel already
 * running the matching scp command.
 */
#include "bundle/ssh_connection.h"

#include <libssh/libssh.h>

#include <cstdlib>

#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

common::Error SessionError(ssh_session s) { return common::Error(ssh_get_error(s)); }

std::string HostKeyFingerprint(ssh_session s) {
  ssh_key key = nullptr;
  // A key that cannot be fetched or hashed yields "unknown", and the debug line is still written.
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return "unknown";
  unsigned char* hash = nullptr;
  size_t len = 0;
  std::string out = "unknown";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    if (text != nullptr) out = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

common::Status Authenticate(ssh_session s, const SshSettings& settings) {
  int rc = SSH_AUTH_ERROR;
  // A non-empty private key is used alone, imported without a passphrase. The password is tried
  // only when no key is set.
  if (!settings.private_key.empty()) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(settings.private_key.c_str(), nullptr, nullptr, nullptr,
                                      &key) != SSH_OK) {
      return common::Error("cannot read the private key");
    }
    rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
  } else {
    rc = ssh_userauth_password(s, nullptr, settings.password.c_str());
  }
  if (rc == SSH_AUTH_SUCCESS) return common::Ok();
  // SSH_AUTH_ERROR carries libssh's own message. A denied, partial or retry answer becomes the
  // access-denied error naming the user.
  if (rc == SSH_AUTH_ERROR) return SessionError(s);
  return common::Error(
      fmt::format("unable to authenticate as {}: access denied", common::Quote(settings.user)));
}

// The rest of an SCP error line (after its status byte).
std::string ReadLine(SshChannel& channel) {
  std::string line;
  char c = 0;
  while (line.size() < 4096 && channel.ReadExact(&c, 1).ok() && c != '\n') line += c;
  return line;
}

common::Status ReadAck(SshChannel& channel) {
  char status = 0;
  if (auto st = channel.ReadExact(&status, 1); !st.ok()) return st;
  // A zero byte is an acknowledgement. Any other status byte is followed by a message line, which
  // becomes the error text.
  if (status == 0) return common::Ok();
  return common::Error(common::TrimSpace(ReadLine(channel)));
}

}  // namespace

SshChannel::~SshChannel() {
  if (channel_ == nullptr) return;
  ssh_channel_close(channel_);
  ssh_channel_free(channel_);
}

common::Status SshChannel::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // Writes go out in pieces of at most 65536 bytes. A short write just advances the view, and a
    // result of 0 or less is an error.
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size(), 1 << 16));
    int n = ssh_channel_write(channel_, data.data(), chunk);
    if (n <= 0) return common::Error(ssh_get_error(ssh_channel_get_session(channel_)));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return common::Ok();
}

common::Result<size_t> SshChannel::ReadSome(char* buf, size_t n) {
  // Reads are capped at 1 MiB per call and take standard output only, blocking until data, end of
  // stream or an error.
  const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n, 1 << 20));
  int got = ssh_channel_read(channel_, buf, chunk, 0);
  if (got == SSH_EOF) return size_t{0};
  if (got < 0) return common::Error(ssh_get_error(ssh_channel_get_session(channel_)));
  return static_cast<size_t>(got);
}

common::Status SshChannel::ReadExact(char* buf, size_t n) {
  while (n > 0) {
    auto got = ReadSome(buf, n);
    if (!got.ok()) return got.error();
    // A zero-byte read means the stream ended early; without this check the loop would never end.
    if (*got == 0) return common::Error("unexpected EOF");
    buf += *got;
    n -= *got;
  }
  return common::Ok();
}

void SshChannel::SendEof() { ssh_channel_send_eof(channel_); }

common::Result<int> SshChannel::Finish(const Context& ctx) {
  char buf[16384];
  for (;;) {
    if (ctx.stop_requested())
      return common::Error("context canceled", common::ErrorKind::kCanceled);
    // Each round waits up to 200 ms for standard output, then takes whatever standard error holds
    // without waiting. Both are discarded, and the stop token is checked between rounds.
    int out = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, 200);
    int err = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 1);
    if (out == SSH_ERROR || err == SSH_ERROR)
      return common::Error(ssh_get_error(ssh_channel_get_session(channel_)));
    const bool drained = (out == 0 || out == SSH_EOF) && (err == 0 || err == SSH_EOF);
    // The loop ends only when neither stream gave data this round and the channel reports end of
    // file or closure, so late output is still drained.
    if (drained && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) break;
  }
  int status = ssh_channel_get_exit_status(channel_);
  // libssh reports a missing exit status as a negative value, which is turned into an error rather
  // than returned as a status.
  if (status < 0) return common::Error("the command ended without an exit status");
  return status;
}

common::Result<std::unique_ptr<SshConnection>> SshConnection::Dial(const SshSettings& settings,
                                                                   const LogSink& log) {
  ssh_session s = ssh_new();
  if (s == nullptr) return common::Error("cannot create an SSH session");
  // The owner is created before any option or connect step, so every early return below frees the
  // session through the destructor.
  std::unique_ptr<SshConnection> conn(new SshConnection(s));
  // libssh reads the port option as unsigned int and the timeout as long, hence the typed locals.
  const unsigned port = static_cast<unsigned>(settings.port);
  const long timeout = settings.timeout_seconds;
  const int no = 0;
  ssh_options_set(s, SSH_OPTIONS_HOST, settings.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, settings.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // Nothing of the workstation's SSH configuration or known hosts is consulted.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  if (ssh_connect(s) != SSH_OK) return SessionError(s);
  if (log) {
    log(LogLevel::kDebug, fmt::format("SSH host key of {}:{} accepted as presented: {}",
                                      settings.host, settings.port, HostKeyFingerprint(s)));
  }
  // The host key is logged before authenticating, so its fingerprint appears even when login
  // fails.
  if (auto st = Authenticate(s, settings); !st.ok()) return st.error();
  return conn;
}

SshConnection::~SshConnection() { (void)Close(); }

common::Status SshConnection::Close() {
  // A second call finds session_ null and returns at once, so the destructor after an explicit
  // Close does nothing.
  if (session_ == nullptr) return common::Ok();
  ssh_disconnect(session_);
  ssh_free(session_);
  session_ = nullptr;
  return common::Ok();
}

common::Result<std::unique_ptr<SshChannel>> SshConnection::OpenChannel() {
  ssh_channel ch = ssh_channel_new(session_);
  if (ch == nullptr) return SessionError(session_);
  // The channel is wrapped before the open request, so a failed open still closes and frees it.
  auto channel = std::make_unique<SshChannel>(ch);
  if (ssh_channel_open_session(ch) != SSH_OK) return SessionError(session_);
  return channel;
}

common::Result<std::unique_ptr<SshChannel>> SshConnection::Start(const std::string& line) {
  auto channel = OpenChannel();
  if (!channel.ok())
    return common::Error::WithCause(
        fmt::format("failed to create session: {}", channel.error().message()), channel.error());
  // On an exec failure the channel is destroyed, and the error is returned without the "failed to
  // create session" prefix.
  if (auto st = (*channel)->Exec(line); !st.ok()) return st.error();
  return std::move(*channel);
}

common::Status SshChannel::Exec(const std::string& line) {
  if (ssh_channel_request_exec(channel_, line.c_str()) != SSH_OK)
    return common::Error(ssh_get_error(ssh_channel_get_session(channel_)));
  return common::Ok();
}

common::Status CheckPrivateKey(const std::string& pem) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
    return common::Error("not a private key in a form SSH can use");
  ssh_key_free(key);
  return common::Ok();
}

common::Result<int> SshConnection::Run(const Context& ctx, const std::string& line) {
  auto channel = Start(line);
  if (!channel.ok()) return channel.error();
  // The channel lives only for this call and is closed and freed once Finish returns.
  return (*channel)->Finish(ctx);
}

common::Status ScpSend(SshChannel& channel, const std::string& name, std::string_view content,
                       const std::string& mode) {
  // The receiving scp speaks first with one status byte. The header follows, and it also needs an
  // acknowledgement; for example, mode "0644", 12 bytes and name "run.sh" give "C0644 12
  // run.sh\n".
  if (auto st = ReadAck(channel); !st.ok()) return st;
  if (auto st = channel.WriteAll(fmt::format("C{} {} {}\n", mode, content.size(), name)); !st.ok())
    return st;
  if (auto st = ReadAck(channel); !st.ok()) return st;
  if (auto st = channel.WriteAll(content); !st.ok()) return st;
  // A single zero byte ends the file data, and the final acknowledgement confirms the remote took
  // it. Only then is end of file sent.
  if (auto st = channel.WriteAll(std::string_view("\0", 1)); !st.ok()) return st;
  if (auto st = ReadAck(channel); !st.ok()) return st;
  channel.SendEof();
  return common::Ok();
}

common::Status ScpReceive(SshChannel& channel,
                          const std::function<common::Status(std::string_view)>& sink,
                          const std::function<void(uint64_t)>& on_size) {
  const std::string_view ack("\0", 1);
  // On the receiving side, this first zero byte asks the remote scp to start sending.
  if (auto st = channel.WriteAll(ack); !st.ok()) return st;
  std::string header;
  for (;;) {
    char kind = 0;
    if (auto st = channel.ReadExact(&kind, 1); !st.ok()) return st;
    header = ReadLine(channel);
    // Status bytes 1 and 2 carry an error line instead of a header. A "T" line of file times is
    // acknowledged and skipped.
    if (kind == 1 || kind == 2) return common::Error(common::TrimSpace(header));
    if (kind == 'C') break;
    if (kind != 'T') return common::Error("unexpected SCP message " + common::Quote(header));
    if (auto st = channel.WriteAll(ack); !st.ok()) return st;  // times: acknowledged, unused
  }
  // "C<mode> <size> <name>"
  const auto fields = common::Split(header, " ");
  char* end = nullptr;
  const unsigned long long size =
      fields.size() >= 3 ? std::strtoull(fields[1].c_str(), &end, 10) : 0;
  // The size field must be decimal digits to its end, so "2048x" stops strtoull early and is
  // rejected.
  if (fields.size() < 3 || end == nullptr || *end != '\0')
    return common::Error("malformed SCP header " + common::Quote(header));
  if (on_size) on_size(size);
  if (auto st = channel.WriteAll(ack); !st.ok()) return st;
  std::string buf(1 << 16, '\0');
  for (unsigned long long left = size; left > 0;) {
    // Reads at most the remaining byte count, in 64 KiB pieces, so the status byte after the file
    // data is left for ReadAck.
    auto got = channel.ReadSome(buf.data(), std::min<unsigned long long>(left, buf.size()));
    if (!got.ok()) return got.error();
    if (*got == 0) return common::Error("unexpected EOF");
    if (auto st = sink(std::string_view(buf.data(), *got)); !st.ok()) return st;
    left -= *got;
  }
  // The sender's trailing status byte is checked, then a last acknowledgement ends the exchange.
  if (auto st = ReadAck(channel); !st.ok()) return st;
  return channel.WriteAll(ack);
}

}  // namespace bundle
