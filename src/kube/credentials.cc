/*
 * Picks each request's Authorization header and exec-supplied client certificate from a
 * RestConfig, in this order: token file, static bearer token, basic auth, exec plug-in. The token
 * file is re-read under mu_ only when its stat data changes. Refused drops a 401-rejected exec
 * credential so the next Get asks the plug-in again. Get refuses any header value with control
 * characters.
 */
#include "kube/credentials.h"

#include <sys/stat.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/limits.h"

namespace kube {

Credentials::Credentials(const RestConfig& config, common::Clock& clock)
    : token_(config.bearer_token), token_file_(config.bearer_token_file), clock_(clock) {
  if (!config.username.empty() || !config.password.empty()) {
    basic_ = "Basic " + common::Base64Encode(config.username + ":" + config.password);
  }
  if (config.exec) exec_ = ExecAuthenticator::Shared(config);
}

common::Result<std::string> Credentials::TokenFromFile() {
  std::lock_guard<std::mutex> lock(mu_);
  struct stat st {};
  bool exists = ::stat(token_file_.c_str(), &st) == 0;
  // A change in mtime, size or inode triggers a re-read, so a rotation by rename (new inode, same
  // mtime) is noticed. A file that vanished counts as changed, so the read can report why.
  bool changed = !exists || !file_read_ || st.st_mtim.tv_sec != file_mtime_.tv_sec ||
                 st.st_mtim.tv_nsec != file_mtime_.tv_nsec || st.st_size != file_size_ ||
                 st.st_ino != file_inode_;
  if (!changed) return file_token_;
  auto text = common::ReadFileLimited(token_file_, kMaxCredentialFileBytes, false);
  if (!text.ok()) {
    // A file being rotated may be missing for a moment: the last good token stays in use.
    if (file_read_) return file_token_;
    return common::Error::Wrap("unable to read the token file", text.error());
  }
  file_token_ = common::TrimSpace(*text);
  file_read_ = true;
  file_mtime_ = st.st_mtim;
  file_size_ = st.st_size;
  file_inode_ = st.st_ino;
  return file_token_;
}

namespace {

// A credential goes into a header: a control character in it (CR, LF above all) could end the
// header and add others, so it is refused. The text never names the credential itself.
common::Status CheckHeaderSafe(const std::string& value, const char* what) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return common::Error(fmt::format("the {} contains control characters", what));
    }
  }
  return common::Ok();
}

}  // namespace

common::Result<RequestCredential> Credentials::Get() {
  auto cred = GetUnchecked();
  if (!cred.ok()) return cred;
  if (auto safe = CheckHeaderSafe(cred->authorization, "credential of the kubeconfig user");
      !safe.ok()) {
    return safe.error();
  }
  return cred;
}

common::Result<RequestCredential> Credentials::GetUnchecked() {
  RequestCredential out;
  // The token file comes first. If it cannot be read, or holds only whitespace, the static token
  // is used instead; e.g. an empty file plus token "abc" yields "Bearer abc".
  if (!token_file_.empty()) {
    auto token = TokenFromFile();
    if (!token.ok()) {
      if (token_.empty()) return token.error();
      out.authorization = "Bearer " + token_;
    } else if (!token->empty()) {
      out.authorization = "Bearer " + *token;
    } else if (!token_.empty()) {
      out.authorization = "Bearer " + token_;
    }
  } else if (!token_.empty()) {
    out.authorization = "Bearer " + token_;
  } else if (!basic_.empty()) {
    out.authorization = basic_;
  } else if (exec_) {
    auto cred = exec_->Get(clock_);
    if (!cred.ok()) return common::Error::Wrap("getting credentials", cred.error());
    out.from_exec = true;
    out.exec = *cred;
    if (!cred->token.empty()) out.authorization = "Bearer " + cred->token;
    out.client_certificate = cred->client_certificate;
    out.client_key = cred->client_key;
  }
  return out;
}

// Only exec credentials can be refreshed. A static token or basic auth would fail the same way
// again, so false tells the caller not to retry.
bool Credentials::Refused(const RequestCredential& used) {
  if (!used.from_exec || !exec_) return false;
  exec_->Invalidate(used.exec);
  return true;
}

}  // namespace kube
