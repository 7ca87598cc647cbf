/*
 * Tests that the kube client checks the API server's certificate, the name it checks that
 * certificate against, and client certificates, each time against a FakeApiServer serving the
 * shared test certificates. Every case builds a RestConfig, points its host at the server and goes
 * through GetSecret, which builds a Client and sends one GET for a secret. A failure while the
 * client is built and a failure of the request both end as a non-ok Status. Most cases are judged
 * by success alone; expected TLS failures also check the error kind and the start of the message.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "kube/client.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::Certs;
using testing::FakeApiServer;
using testing::ReadAll;
using testing::Recorded;
using testing::Reply;
using testing::TempDir;

// The resource every request asks for; with an empty group the request goes under /api/v1, as the
// URL expected in the first test shows.
const GroupVersionResource kSecrets{"", "v1", "secrets", true};

// Turns both failure points, Client::New rejecting the config and the GET failing, into one
// Status, so a case only has to compare success.
common::Status GetSecret(const RestConfig& config) {
  auto client = Client::New(config);
  if (!client.ok()) return client.error();
  auto r = (*client)->rest().Get(kSecrets, "ns", "s");
  return r.ok() ? common::Ok() : common::Status(r.error());
}

// Handler that answers every request with the default Reply, status 200 and body "{}".
Reply Ok(const Recorded&) { return Reply{}; }

TEST(TlsTest, ServerCertificateIsVerifiedAgainstTheConfiguredAuthority) {
  FakeApiServer server(Ok, Certs().server_crt, Certs().server_key);
  struct Case {
    std::string label;
    RestConfig config;
    bool ok;
  } cases[] = {
      {"CA file",
       [] {
         RestConfig c;
         c.ca_file = Certs().ca_crt;
         return c;
       }(),
       true},
      {"CA data",
       [] {
         RestConfig c;
         c.ca_data = ReadAll(Certs().ca_crt);
         return c;
       }(),
       true},
      {"another CA",
       [] {
         RestConfig c;
         c.ca_file = Certs().other_ca_crt;
         return c;
       }(),
       false},
      {"no CA: the system store does not know the test CA", RestConfig{}, false},
      {"insecure-skip-tls-verify",
       [] {
         RestConfig c;
         c.insecure = true;
         return c;
       }(),
       true},
  };
  // The host is set inside the loop because the case lambdas run without access to the server, so
  // every config gets the right port here.
  for (Case& c : cases) {
    c.config.host = server.url();
    common::Status st = GetSecret(c.config);
    EXPECT_EQ(st.ok(), c.ok) << c.label << (st.ok() ? "" : ": " + st.error().message());
    if (!c.ok && !st.ok()) {
      EXPECT_EQ(st.error().kind(), common::ErrorKind::kUnavailable) << c.label;
      EXPECT_TRUE(common::StartsWith(
          st.error().message(), "Get \"" + server.url() + "/api/v1/namespaces/ns/secrets/s\": "))
          << st.error().message();
    }
  }
}

TEST(TlsTest, TlsServerNameIsCheckedInsteadOfTheAddress) {
  // This certificate carries only the name api.example.test, not the address the client connects
  // to.
  FakeApiServer server(Ok, Certs().named_crt, Certs().named_key);
  RestConfig config;
  config.host = server.url();
  config.ca_file = Certs().ca_crt;
  EXPECT_FALSE(GetSecret(config).ok());  // the certificate does not name 127.0.0.1
  // tls_server_name changes the name checked against the certificate, while the connection still
  // goes to 127.0.0.1.
  config.tls_server_name = "api.example.test";
  common::Status st = GetSecret(config);
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The Host header still carries the address and port from host, not the TLS server name.
  EXPECT_EQ(server.last().Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // A name the certificate does not carry fails again, so the override does not turn the check
  // off.
  config.tls_server_name = "other.example.test";
  EXPECT_FALSE(GetSecret(config).ok());
}

TEST(TlsTest, ClientCertificates) {
  // The fourth argument makes the server require a client certificate signed by the test CA, which
  // is why the "no certificate" case fails.
  FakeApiServer server(Ok, Certs().server_crt, Certs().server_key, Certs().ca_crt);
  TempDir dir;
  // An exec plug-in that hands out the client certificate and key.
  std::string plugin = dir.Write("cert-plugin.sh", R"SH(#!/bin/sh
esc() { awk '{printf "%s\\n", $0}' "$1"; }
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"%s","clientKeyData":"%s"}}' "$(esc "$CRT")" "$(esc "$KEY")"
)SH",
                                 true);
  struct Case {
    std::string label;
    RestConfig config;
    bool ok;
  } cases[] = {
      {"no certificate", RestConfig{}, false},
      {"files",
       [] {
         RestConfig c;
         c.cert_file = Certs().client_crt;
         c.key_file = Certs().client_key;
         return c;
       }(),
       true},
      {"data",
       [] {
         RestConfig c;
         c.cert_data = ReadAll(Certs().client_crt);
         c.key_data = ReadAll(Certs().client_key);
         return c;
       }(),
       true},
      {"exec plug-in",
       [&] {
         RestConfig c;
         ExecConfig e;
         e.api_version = "client.authentication.k8s.io/v1";
         e.command = plugin;
         e.interactive_mode = "Never";
         // The script takes the certificate and key paths from CRT and KEY, and esc turns each
         // file's line breaks into \n escapes so the PEM text fits inside a JSON string.
         e.env = {{"CRT", Certs().client_crt}, {"KEY", Certs().client_key}};
         c.exec = e;
         return c;
       }(),
       true},
  };
  for (Case& c : cases) {
    c.config.host = server.url();
    // Every case trusts the test CA, so any failure can only come from the client certificate
    // side.
    c.config.ca_file = Certs().ca_crt;
    common::Status st = GetSecret(c.config);
    EXPECT_EQ(st.ok(), c.ok) << c.label << (st.ok() ? "" : ": " + st.error().message());
  }
}

// The CA file is read inside Client::New, so the error appears before any connection is tried and
// port 1 is never contacted.
TEST(TlsTest, UnreadableFilesAreNamedWhenTheClientIsBuilt) {
  RestConfig config;
  config.host = "https://127.0.0.1:1";
  config.ca_file = "/nonexistent/ca.crt";
  auto client = Client::New(config);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(),
            "unable to read the certificate authority file: open /nonexistent/ca.crt: no such "
            "file or directory");
}

}  // namespace
}  // namespace kube
