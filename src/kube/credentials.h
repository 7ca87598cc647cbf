// The credentials a request carries: an Authorization header (bearer token, token file, basic
// auth or an exec plug-in's token) and, from exec plug-ins, a client certificate and key.
// Static client certificates are part of the transport's TLS settings.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "kube/exec_credential.h"
#include "kube/rest_config.h"

namespace kube {

struct RequestCredential {
  std::string authorization;       // the header value, "" for none
  std::string client_certificate;  // PEM from an exec plug-in, "" otherwise
  std::string client_key;
  bool from_exec = false;
  ExecCredential exec;  // what the plug-in returned, to invalidate it after a 401
};

// Shared by the clients of one server (RestConfig::credentials), so that they read a token
// file and ask a plug-in as one.
class Credentials {
 public:
  Credentials(const RestConfig& config, common::Clock& clock);

  // The credential for the next request. Thread-safe.
  common::Result<RequestCredential> Get();
  // Called after the server answered 401 to a request made with `used`: true when fresh
  // credentials may be obtained (an exec plug-in's cached credential was dropped), so one
  // retry is worthwhile.
  bool Refused(const RequestCredential& used);

 private:
  common::Result<RequestCredential> GetUnchecked();
  common::Result<std::string> TokenFromFile();

  std::string token_;
  std::string token_file_;
  std::string basic_;
  common::Clock& clock_;
  std::shared_ptr<ExecAuthenticator> exec_;

  std::mutex mu_;  // guards the token file cache
  std::string file_token_;
  bool file_read_ = false;
  struct timespec file_mtime_ {};
  off_t file_size_ = -1;
  ino_t file_inode_ = 0;
};

}  // namespace kube
