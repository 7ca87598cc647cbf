/*
 * Tests Error, Result and Status. Wrap puts a sentence in front of a cause, joined by ": ". Is
 * searches the whole chain of causes, while kind() reports only the outer error's own kind.
 * FindRemote finds a remote type through wrapping. Aggregate merges a list of errors into one.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ErrorTest, WrapPutsSentenceBeforeCauseAndKeepsKind) {
  Error cause("clusters \"x\" not found", ErrorKind::kNotFound);
  Error wrapped = Error::Wrap("unable to get cluster", Error::Wrap("outer", cause));
  EXPECT_EQ(wrapped.message(), "unable to get cluster: outer: clusters \"x\" not found");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kNotFound));
  EXPECT_FALSE(wrapped.Is(ErrorKind::kConflict));
  // The wrapper has its own generic kind, so kind() and Is give different answers for the same
  // error.
  EXPECT_EQ(wrapped.kind(), ErrorKind::kGeneric);
}

TEST(ErrorTest, RemoteTypeIsFoundThroughWrapping) {
  Error fault = Error("Permission to perform this operation was denied.", ErrorKind::kForbidden)
                    .WithRemoteType("NoPermission");
  Error wrapped = Error::Wrap("outer", Error::Wrap("inner", fault));
  // FindRemote returns a pointer, and null when no error in the chain carries a remote type. It is
  // asserted non-null before the next line dereferences it.
  ASSERT_NE(wrapped.FindRemote(), nullptr);
  EXPECT_EQ(wrapped.FindRemote()->remote_type(), "NoPermission");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kForbidden));
  EXPECT_EQ(Error::Wrap("outer", Error("plain")).FindRemote(), nullptr);
}

// A single distinct message comes back as it is. Several are bracketed and comma-joined in
// first-seen order, with duplicates dropped. An empty list yields no value.
TEST(ErrorTest, AggregateTable) {
  struct Case {
    std::vector<std::string> texts;
    std::string want;
  };
  const Case cases[] = {
      {{"a"}, "a"},
      {{"a", "b"}, "[a, b]"},
      {{"a", "a"}, "a"},
      {{"a", "b", "a", "c"}, "[a, b, c]"},
  };
  for (const Case& c : cases) {
    std::vector<Error> errors;
    for (const auto& t : c.texts) errors.emplace_back(t);
    auto agg = Aggregate(errors);
    ASSERT_TRUE(agg.has_value());
    EXPECT_EQ(agg->message(), c.want);
  }
  EXPECT_FALSE(Aggregate({}).has_value());
}

TEST(ErrorTest, AggregateMembersKeepTheirKinds) {
  auto agg = Aggregate({Error("a"), Error("denied", ErrorKind::kDeniedRequest)});
  ASSERT_TRUE(agg.has_value());
  // Is on an aggregate also looks at each member, so one denied member is enough.
  EXPECT_TRUE(agg->Is(ErrorKind::kDeniedRequest));
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error("boom");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  // Status holds an error or nothing at all, and Ok() builds the success value.
  Status fine = Ok();
  Status broken = Error("x", ErrorKind::kTimeout);
  EXPECT_TRUE(fine.ok());
  EXPECT_TRUE(broken.error().Is(ErrorKind::kTimeout));
}

}  // namespace
}  // namespace common
