/*
 * Adds, removes or lists workload clusters by sending HTTP requests to the /sim/clusters admin
 * endpoint of a running quenor-sim. The address, bearer token and CA certificate all come from the
 * state directory named by --state. Call makes one libcurl request and returns the status code and
 * body, and RunCluster turns the reply into printed output or a failure message.
 */
#include <curl/curl.h>

#include <cstdio>

#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "sim/app/args.h"
#include "sim/app/commands.h"
#include "sim/app/state_dir.h"

namespace sim::app {
namespace {

using nlohmann::json;

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA. It returns
// the full byte count, since libcurl aborts the transfer on any other count.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Reply {
  long code = 0;
  std::string body;
};

// One request to the running server's admin endpoint, trusting only the state directory's CA.
common::Result<Reply> Call(const StateDir& dir, const std::string& method, const std::string& path,
                           const std::string& body) {
  // Fails before any connection is opened if the address or the token cannot be read.
  auto address = dir.ReadAddress();
  if (!address.ok()) return address.error();
  auto token = dir.ReadAdminToken();
  if (!token.ok()) return token.error();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return common::Error("cannot start an HTTP client");
  Reply reply;
  std::string url = *address + path;
  std::string auth = "Authorization: Bearer " + *token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string ca = dir.File("ca.crt");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  // The whole transfer may take at most 60 seconds.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // Only a non-empty body is sent; CUSTOMREQUEST still sets the method, so GET and DELETE go out
  // without a body.
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  CURLcode rc = curl_easy_perform(curl);
  // The code is read before the handles are freed. On a failed transfer the function returns an
  // error instead, so callers see reply.code only on success.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    return common::Error(
        fmt::format("cannot reach quenor-sim at {}: {}", *address, curl_easy_strerror(rc)));
  }
  return reply;
}

std::string Message(const Reply& r) {
  // Parsing with exceptions off means an unparsable body yields a non-object and falls back to the
  // status-code text, such as "server answered 503".
  json doc = json::parse(r.body, nullptr, false);
  if (doc.is_object() && doc.contains("message")) return doc["message"].get<std::string>();
  return fmt::format("server answered {}", r.code);
}

}  // namespace

// --state is required and --version is used only by add. list takes no other words; add and remove
// take the namespace and name. Any other shape prints the usage.
int RunCluster(const std::vector<std::string>& words) {
  auto args = ParseArgs(words, {"state", "version"});
  if (!args.ok()) return Fail(args.error().message());
  if (!args->Has("state")) return Fail("--state is required");
  StateDir dir(args->Get("state"));
  const auto& pos = args->positional;
  if (pos.empty())
    return Fail(
        "usage: quenor-sim cluster add|remove NAMESPACE NAME --state DIR | cluster list --state "
        "DIR");
  if (pos[0] == "list" && pos.size() == 1) {
    auto r = Call(dir, "GET", "/sim/clusters", "");
    if (!r.ok()) return Fail(r.error().message());
    if (r->code != 200) return Fail(Message(*r));
    json doc = json::parse(r->body, nullptr, false);
    // Prints one tab-separated line per cluster, namespace/name then path, with missing fields
    // printed as empty strings.
    for (const json& c : doc.value("clusters", json::array())) {
      std::printf("%s/%s\t%s\n", c.value("namespace", "").c_str(), c.value("name", "").c_str(),
                  c.value("path", "").c_str());
    }
    return 0;
  }
  if ((pos[0] == "add" || pos[0] == "remove") && pos.size() == 3) {
    Reply reply;
    if (pos[0] == "add") {
      json body = {{"namespace", pos[1]}, {"name", pos[2]}};
      if (args->Has("version")) body["version"] = args->Get("version");
      auto r = Call(dir, "POST", "/sim/clusters", body.dump());
      if (!r.ok()) return Fail(r.error().message());
      reply = *r;
    } else {
      auto r = Call(dir, "DELETE", "/sim/clusters/" + pos[1] + "/" + pos[2], "");
      if (!r.ok()) return Fail(r.error().message());
      reply = *r;
    }
    // Only codes of 300 or more count as failure, so 201 and 204 replies both succeed.
    if (reply.code >= 300) return Fail(Message(reply));
    std::printf("workload cluster %s/%s %s\n", pos[1].c_str(), pos[2].c_str(),
                pos[0] == "add" ? "added" : "removed");
    return 0;
  }
  return Fail(
      "usage: quenor-sim cluster add|remove NAMESPACE NAME --state DIR | cluster list --state DIR");
}

}  // namespace sim::app
