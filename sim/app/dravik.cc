/*
 * Sets up and reports the management server that runs beside the simulated API server.
 * EnsureCredentials creates DIR/dravik.json on first start, or adds the Windows pair to a file
 * without one. Start hands those credentials to dravik::Server::Open, serves it over HTTPS with
 * the directory's serving certificate on a thread of its own, and only then writes
 * DIR/dravik-address. Stop, also run by the destructor, undoes this in reverse. RunDravik only
 * reads the two files, so it reports a listener only while the address file exists.
 */
#include "sim/app/dravik.h"

#include <cstdio>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "sim/api/certs.h"
#include "sim/app/args.h"
#include "sim/app/commands.h"
#include "sim/dravik/directory.h"
#include "sim/dravik/inventory.h"

namespace sim::app {
namespace {

using common::Error;
using nlohmann::json;

// Both names are resolved through StateDir::File; the address file exists only while a listener
// runs, and RunDravik treats its absence as no server.
constexpr char kCredentialsFile[] = "dravik.json";
constexpr char kAddressFile[] = "dravik-address";

// A password the simulated domain's policy takes: letters of both cases, a digit, a symbol,
// random hex in between (no character four times in a row).
common::Result<std::string> NewAdminPassword() {
  // Draws random hex until it has no run of four equal characters, then wraps it in fixed
  // characters that supply the cases, symbol and digit; a draw containing "ffff" is rejected and
  // the loop draws again, while a RandomHex failure ends the loop with that error.
  for (;;) {
    auto hex = api::RandomHex(6);
    if (!hex.ok()) return hex.error();
    if (hex->find("0000") != std::string::npos) continue;
    bool run = false;
    // Starting at index 3 compares each character with the three before it, so every window of
    // four is checked.
    for (size_t i = 3; i < hex->size(); ++i) {
      run |= (*hex)[i] == (*hex)[i - 1] && (*hex)[i] == (*hex)[i - 2] && (*hex)[i] == (*hex)[i - 3];
    }
    if (!run) return "Qs!" + *hex + "9";
  }
}

// Creates the credentials file, or completes one written before Windows nodes had an account.
common::Result<DravikCredentials> EnsureCredentials(const StateDir& dir) {
  DravikCredentials creds;
  // An existing file that fails to read, or that already has a Windows password, is returned
  // unchanged; only a file without the Windows pair keeps its user and password and gets that pair
  // added.
  if (common::PathExists(dir.File(kCredentialsFile))) {
    auto read = ReadDravikCredentials(dir);
    if (!read.ok() || !read->windows_password.empty()) return read;
    creds = *read;
  } else {
    auto password = NewAdminPassword();
    if (!password.ok()) return password.error();
    creds.user = fmt::format("{}@{}", dravik::kAdministrator, dravik::kDomain);
    creds.password = *password;
  }
  auto windows_password = NewAdminPassword();
  if (!windows_password.ok()) return windows_password.error();
  creds.windows_user = dravik::kWindowsAdministrator;
  creds.windows_password = *windows_password;
  json doc = {{"user", creds.user},
              {"password", creds.password},
              {"windowsAdminUser", creds.windows_user},
              {"windowsAdminPassword", creds.windows_password}};
  // Mode 0600 because the file holds passwords; the keys match what ReadDravikCredentials looks
  // for.
  if (auto st = common::WriteFileAtomic(dir.File(kCredentialsFile), doc.dump(2) + "\n", 0600);
      !st.ok()) {
    return st.error();
  }
  return creds;
}

}  // namespace

common::Result<DravikCredentials> ReadDravikCredentials(const StateDir& dir) {
  const std::string path = dir.File(kCredentialsFile);
  auto text = common::ReadFile(path);
  if (!text.ok()) {
    return Error(fmt::format(
        "state directory {} has no management server; start quenor-sim serve --state {} "
        "--dravik-port 0",
        dir.path(), dir.path()));
  }
  // Parsing without exceptions turns malformed JSON into a discarded value, which fails is_object
  // below and gives the same error as a file missing user or password.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.value("user", json()).is_string() ||
      !doc.value("password", json()).is_string()) {
    return Error(fmt::format("{} is not a credentials file", path));
  }
  DravikCredentials creds{doc["user"].get<std::string>(), doc["password"].get<std::string>(), "",
                          ""};
  // The Windows pair is taken only when both keys are strings; otherwise both fields stay empty,
  // which EnsureCredentials reads as a file to complete.
  if (doc.value("windowsAdminUser", json()).is_string() &&
      doc.value("windowsAdminPassword", json()).is_string()) {
    creds.windows_user = doc["windowsAdminUser"].get<std::string>();
    creds.windows_password = doc["windowsAdminPassword"].get<std::string>();
  }
  return creds;
}

common::Result<std::unique_ptr<DravikListener>> DravikListener::Start(
    StateDir& dir, api::Store& mgmt, const api::Authenticator& auth, common::Clock& clock,
    const std::string& address, int port) {
  auto creds = EnsureCredentials(dir);
  if (!creds.ok()) {
    return Error::Wrap("cannot set up the management server's credentials", creds.error());
  }
  dravik::ServerOptions options;
  options.state_file = dir.File("dravik-state.json");
  options.windows_admin_user = creds->windows_user;
  options.windows_admin_password = creds->windows_password;
  auto server = dravik::Server::Open(mgmt, auth, clock, options, creds->password);
  if (!server.ok()) return Error::Wrap("cannot set up the management server", server.error());
  std::unique_ptr<DravikListener> listener(new DravikListener());
  listener->server_ = std::move(*server);
  // The handler holds a raw pointer into server_; the destructor's Stop joins the serving thread
  // before the members are destroyed.
  dravik::Server* handler = listener->server_.get();
  listener->http_ = std::make_unique<http::Server>(
      http::TlsConfig{dir.serving().cert_pem, dir.serving().key_pem, ""}, http::ServerLimits{},
      [handler](const http::Request& req, http::ResponseWriter& w) { handler->Handle(req, w); });
  if (auto st = listener->http_->Listen(address, port); !st.ok()) {
    return Error::Wrap("management server", st.error());
  }
  // IPv6 literals are bracketed so the port can follow: "::1" on port 8443 gives "[::1]:8443".
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  listener->address_ = fmt::format("{}:{}", host, listener->http_->port());
  listener->address_file_ = dir.File(kAddressFile);
  // Serving starts before the address file is written, so a client that finds the file finds a
  // running listener; if the write fails, Stop shuts the thread down again.
  listener->thread_ = std::thread([l = listener.get()] { l->http_->Serve(); });
  if (auto st = common::WriteFileAtomic(listener->address_file_, listener->address_ + "\n", 0600);
      !st.ok()) {
    listener->Stop();
    return Error::Wrap("cannot write the management server's address file", st.error());
  }
  return listener;
}

void DravikListener::Stop() {
  // Each step checks its own member, so Stop also handles a listener that Start left part way and
  // a second call from the destructor.
  if (http_) http_->Shutdown();
  if (thread_.joinable()) thread_.join();
  if (!address_file_.empty()) (void)common::RemoveFile(address_file_);
}

DravikListener::~DravikListener() { Stop(); }

int RunDravik(const std::vector<std::string>& words) {
  auto args = ParseArgs(words, {"state"});
  if (!args.ok()) return Fail(args.error().message());
  if (!args->positional.empty()) return Fail("dravik takes no arguments");
  if (!args->Has("state")) return Fail("--state is required");
  StateDir dir(args->Get("state"));
  auto creds = ReadDravikCredentials(dir);
  if (!creds.ok()) return Fail(creds.error().message());
  // The credentials outlive the listener, so only the address file shows whether one is running.
  auto address = common::ReadFile(dir.File(kAddressFile));
  if (!address.ok()) {
    return Fail(
        fmt::format("no management server is listening for state directory {} (no {} file); start "
                    "quenor-sim serve --state {} --dravik-port 0",
                    dir.path(), kAddressFile, dir.path()));
  }
  std::printf(
      "address: %s\nuser: %s\npassword: %s\nwindows-admin-username: %s\n"
      "windows-admin-password: %s\nca-certificate: %s\n",
      common::TrimSpace(*address).c_str(), creds->user.c_str(), creds->password.c_str(),
      creds->windows_user.c_str(), creds->windows_password.c_str(), dir.File("ca.crt").c_str());
  return 0;
}

}  // namespace sim::app
