// The management-server listener of `quenor-sim serve --dravik-port N`: its own HTTPS listener
// on the same loopback address with the state directory's certificates, the administrator's
// credentials generated on first start, and the files clients read.
//
//   DIR/dravik.json          {"user": "administrator@corvane.local", "password": "...",
//                             "windowsAdminUser": "Administrator", "windowsAdminPassword": "..."},
//                             0600
//                            (the second pair is the Windows nodes' guest account)
//   DIR/dravik-state.json    users, groups, roles and permissions, 0600
//   DIR/dravik-address       127.0.0.1:PORT while the listener runs
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/error.h"
#include "sim/api/auth.h"
#include "sim/api/http_server.h"
#include "sim/api/store.h"
#include "sim/app/state_dir.h"
#include "sim/dravik/server.h"

namespace sim::app {

struct DravikCredentials {
  std::string user;
  std::string password;
  std::string windows_user;  // the guest account of Windows nodes
  std::string windows_password;
};

// The credentials of DIR/dravik.json.
common::Result<DravikCredentials> ReadDravikCredentials(const StateDir& dir);

class DravikListener {
 public:
  ~DravikListener();

  // Loads or creates the credentials and the directory, listens on `address`:`port` and serves
  // on a thread of its own; writes DIR/dravik-address.
  static common::Result<std::unique_ptr<DravikListener>> Start(StateDir& dir, api::Store& mgmt,
                                                               const api::Authenticator& auth,
                                                               common::Clock& clock,
                                                               const std::string& address,
                                                               int port);
  // Stops serving and removes DIR/dravik-address.
  void Stop();
  const std::string& address() const { return address_; }
  dravik::Server& server() { return *server_; }
  const std::string& address_file() const { return address_file_; }

 private:
  DravikListener() = default;

  std::string address_file_;
  std::string address_;
  std::unique_ptr<dravik::Server> server_;
  std::unique_ptr<http::Server> http_;
  std::thread thread_;
};

}  // namespace sim::app
