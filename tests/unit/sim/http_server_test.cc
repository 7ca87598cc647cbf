#include "sim/api/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "common/files.h"
#include "sim/api/certs.h"

namespace sim::http {
namespace {

// A real TLS server on a loopback port, with a handler that reports what it saw.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clients below may write to a connection the server has already closed (that is what
    // an oversized body gets); that must be an error for them, not the end of the test program.
    signal(SIGPIPE, SIG_IGN);
    auto ca = api::MakeCA("test-ca");
    ASSERT_TRUE(ca.ok());
    ca_ = *ca;
    auto serving = api::MakeServingCert(ca_, {"localhost"}, {"127.0.0.1"});
    ASSERT_TRUE(serving.ok());
    auto client = api::MakeClientCert(ca_, "alice", {"team-a", "team-b"});
    ASSERT_TRUE(client.ok());
    auto dir = common::MakeTempDir("sim-http-test");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/ca.crt", ca_.cert_pem, 0600).ok());
    ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/client.crt", client->cert_pem, 0600).ok());
    ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/client.key", client->key_pem, 0600).ok());
    ServerLimits limits;
    limits.max_body = 1024;
    server_ = std::make_unique<Server>(
        TlsConfig{serving->cert_pem, serving->key_pem, ca_.cert_pem}, limits,
        [](const Request& req, ResponseWriter& w) {
          if (req.path == "/stream") {
            w.StartStream(200, {{"Content-Type", "text/plain"}});
            for (int i = 0; i < 3; ++i) w.WriteChunk("part" + std::to_string(i) + ";");
            return;
          }
          std::string who = req.has_client_cert ? req.client_cn : "-";
          for (const auto& o : req.client_orgs) who += "," + o;
          w.Send(200, {{"Content-Type", "text/plain"}},
                 req.method + " " + req.path + " q=" + req.Query("q") +
                     " body=" + std::to_string(req.body.size()) + " who=" + who);
        });
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0).ok());
    thread_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    server_->Shutdown();
    thread_.join();
    (void)common::RemoveAll(dir_);
  }

  std::unique_ptr<httplib::SSLClient> Client(bool with_cert) {
    auto c = with_cert
                 ? std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port(),
                                                        dir_ + "/client.crt", dir_ + "/client.key")
                 : std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
    c->set_ca_cert_path((dir_ + "/ca.crt").c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    return c;
  }

  // Sends raw bytes over TLS and returns the first response line.
  std::string RawExchange(const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string out;
    if (SSL_connect(ssl) == 1) {
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return out.substr(0, out.find("\r\n"));
  }

  api::CertKey ca_;
  std::string dir_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(HttpServerTest, ServesRequestsOverOneKeptAliveConnection) {
  auto c = Client(false);
  auto r1 = c->Get("/a%20b?q=x%2By");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a b q=x+y body=0 who=-");
  auto r2 = c->Post("/p", std::string(1024, 'x'), "application/json");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "POST /p q= body=1024 who=-");
}

TEST_F(HttpServerTest, VerifiedClientCertificatesIdentifyTheCaller) {
  auto r = Client(true)->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET / q= body=0 who=alice,team-a,team-b");
}

TEST_F(HttpServerTest, CertificatesFromAnotherCaEndTheHandshake) {
  auto other = api::MakeCA("other-ca");
  ASSERT_TRUE(other.ok());
  auto stranger = api::MakeClientCert(*other, "mallory", {"system:masters"});
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/client.crt", stranger->cert_pem, 0600).ok());
  ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/client.key", stranger->key_pem, 0600).ok());
  auto r = Client(true)->Get("/");
  EXPECT_FALSE(r);
}

TEST_F(HttpServerTest, OversizedAndMalformedRequestsGetStatusErrors) {
  auto big = Client(false)->Post("/p", std::string(1025, 'x'), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_NE(big->body.find(R"("reason":"RequestEntityTooLarge")"), std::string::npos);
  EXPECT_NE(big->body.find("limit is 1024"), std::string::npos);

  EXPECT_EQ(RawExchange("NONSENSE\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawExchange("GET relative HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawExchange("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawExchange("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawExchange("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "3\r\nabc\r\n0\r\n\r\n"),
            "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, StreamsChunkedResponses) {
  auto r = Client(false)->Get("/stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "part0;part1;part2;");
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
}

TEST(HttpListenTest, RefusesBadAddressesAndBusyPorts) {
  auto ca = api::MakeCA("ca");
  auto serving = api::MakeServingCert(*ca, {}, {"127.0.0.1"});
  auto noop = [](const Request&, ResponseWriter& w) { w.Send(200, {}, ""); };
  Server a({serving->cert_pem, serving->key_pem, ""}, {}, noop);
  ASSERT_TRUE(a.Listen("127.0.0.1", 0).ok());
  Server b({serving->cert_pem, serving->key_pem, ""}, {}, noop);
  auto busy = b.Listen("127.0.0.1", a.port());
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.error().message().find("address already in use"), std::string::npos);
  Server c({serving->cert_pem, serving->key_pem, ""}, {}, noop);
  EXPECT_FALSE(c.Listen("not-an-ip", 0).ok());
  Server d({"garbage", "garbage", ""}, {}, noop);
  EXPECT_FALSE(d.Listen("127.0.0.1", 0).ok());
}

}  // namespace
}  // namespace sim::http
