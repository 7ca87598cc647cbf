// Bodies handed to the request's on_body as they arrive (file transfers), beside the usual
// collected answers.
#include <gtest/gtest.h>

#include <string>

#include "kube/transport.h"
#include "tests/unit/kube/test_support.h"

namespace kube {
namespace {

using testing::FakeApiServer;
using testing::Recorded;
using testing::Reply;

TEST(TransportStreamTest, SuccessfulBodiesGoToTheReaderOthersAreCollected) {
  std::string big;
  // Builds a body just over 3 MiB of comma-separated counters, three times max_response_bytes, so
  // it can only pass if the transport does not hold it in memory.
  for (int i = 0; big.size() < (3 << 20); ++i) big += std::to_string(i) + ",";
  // Only /file succeeds; every other path gets a 404 with a plain-text body.
  FakeApiServer server([&](const Recorded& r) {
    if (r.path == "/file") return Reply{200, big, "application/octet-stream"};
    return Reply{404, "no such transfer\n", "text/plain"};
  });
  RestConfig config;
  config.host = server.url();
  config.max_response_bytes = 1 << 20;  // a streamed body is not held, so not limited
  auto transport = Transport::Create(config).value();

  struct Case {
    std::string path;
    size_t stop_after;  // pieces the reader takes before it refuses; 0 = all
    long status;
    std::string error;  // "" = none
  };
  const Case cases[] = {
      {"/file", 0, 200, ""},
      {"/missing", 0, 404, ""},
      {"/file", 1, 0, "the reader stopped the transfer"},
  };
  for (const Case& c : cases) {
    std::string got;
    size_t pieces = 0;
    HttpRequest request;
    request.path = c.path;
    // Returns false on the call after stop_after pieces. With stop_after 1 the first piece is
    // taken and the second refused, which must make Do return an error.
    request.on_body = [&](std::string_view data) {
      if (c.stop_after > 0 && pieces == c.stop_after) return false;
      ++pieces;
      got.append(data);
      return true;
    };
    auto response = transport->Do(request, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(response.ok()) << c.path;
      EXPECT_NE(response.error().message().find(c.error), std::string::npos)
          << response.error().message();
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    // On 200 the whole body must arrive through on_body in more than one piece and none of it may
    // stay in response->body; on 404 on_body gets nothing and the error body is collected as
    // usual.
    if (c.status == 200) {
      EXPECT_EQ(got, big);
      EXPECT_GT(pieces, 1u) << "the body arrives in pieces";
      EXPECT_EQ(response->body, "");
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(response->body, "no such transfer\n");
    }
  }
}

}  // namespace
}  // namespace kube
