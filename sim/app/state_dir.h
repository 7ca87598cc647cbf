// The state directory of a simulator: its layout, the credentials generated on first start, and
// the address file a running server leaves for clients and tests.
//
//   DIR/            0700
//     ca.crt        CA certificate (clients trust it)
//     ca.key        CA key, 0600
//     server.crt    serving certificate for localhost, 127.0.0.1 and ::1
//     server.key    0600
//     tokens.json   bearer tokens, 0600
//     state.json    every object of every cluster, 0600
//     faults.json   fault rules (optional; re-read when it changes)
//     address       https://127.0.0.1:PORT while a server runs
//     lock          held by the running server
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "sim/api/auth.h"
#include "sim/api/certs.h"

namespace sim::app {

class StateDir {
 public:
  explicit StateDir(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const;

  // Creates the directory (0700) when missing and checks it is a writable directory.
  common::Status Prepare() const;
  // Takes the directory's lock for a server's lifetime (the descriptor stays open).
  common::Status Lock();
  // CA, serving certificate and admin token: loaded, or generated on first start.
  common::Status EnsureCredentials();
  // What a writer of the state needs: Prepare, Lock and EnsureCredentials.
  common::Status OpenForWriting();

  const api::CertKey& ca() const { return ca_; }
  const api::CertKey& serving() const { return serving_; }
  const std::vector<api::TokenEntry>& tokens() const { return tokens_; }

  // For clients: the CA (without key), the admin token and the running server's URL.
  common::Result<std::string> ReadCaCert() const;
  common::Result<std::string> ReadAdminToken() const;
  common::Result<std::string> ReadAddress() const;
  common::Result<api::CertKey> ReadCa() const;

 private:
  std::string path_;
  int lock_fd_ = -1;
  api::CertKey ca_;
  api::CertKey serving_;
  std::vector<api::TokenEntry> tokens_;
};

}  // namespace sim::app
