/*
 * Tests the helpers that pick the active context from the config file and read a namespace from a
 * context's metadata. When both a kubernetes and a tessaly current context resolve, the tessaly
 * one is chosen; a current name that resolves to nothing is passed over, and with nothing
 * resolvable the result is "no current context set". A missing file behaves like a file with no
 * current context, while a parse error is passed through.
 */
#include "runtime/contexthelpers.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime_test_util.h"

namespace runtime::contexthelpers {
namespace {

using runtime::testing::ScopedEnv;
using runtime::testing::TempDir;

// Both contexts exist here; each case appends only its own currentContext block.
constexpr char kContexts[] = R"(contexts:
- name: mgmt
  contextType: kubernetes
  clusterOpts: {path: /k/config, context: admin@mgmt}
- name: ns1-ctx
  contextType: tessaly
  additionalMetadata: {namespaceName: ns1}
)";

TEST(GetActiveContextTest, FromTheConfigurationFile) {
  TempDir dir;
  std::string path = dir.Join("config.yaml");
  ScopedEnv config("QUENOR_CONFIG", path);
  struct Case {
    const char* name;
    std::string current;  // the currentContext block
    std::string want;     // context name, or the error
  };
  const Case cases[] = {
      {"no current context", "", "no current context set"},
      {"dangling kubernetes context", "currentContext: {kubernetes: gone}\n",
       "no current context set"},
      {"kubernetes only", "currentContext: {kubernetes: mgmt}\n", "mgmt"},
      {"tessaly only", "currentContext: {tessaly: ns1-ctx}\n", "ns1-ctx"},
      {"both: the tessaly context wins", "currentContext: {kubernetes: mgmt, tessaly: ns1-ctx}\n",
       "ns1-ctx"},
      {"both, tessaly dangling", "currentContext: {kubernetes: mgmt, tessaly: gone}\n", "mgmt"},
  };
  for (const Case& c : cases) {
    // kContexts is a char array and c.current a std::string, so + builds the whole file text.
    ASSERT_TRUE(common::WriteFileAtomic(path, kContexts + c.current, 0600).ok());
    auto got = GetActiveContext();
    EXPECT_EQ(got.ok() ? got->Name : got.error().message(), c.want) << c.name;
  }
  ASSERT_TRUE(common::RemoveFile(path).ok());
  EXPECT_EQ(GetActiveContext().error().message(), "no current context set");  // missing file
  ASSERT_TRUE(common::WriteFileAtomic(path, "contexts: {", 0600).ok());
  // A file that does not parse gives the parse error, not "no current context set".
  EXPECT_EQ(GetActiveContext().error().message().rfind("failed to construct struct", 0), 0u);
}

// Any non-null namespaceName becomes the namespace in its text form, so 42 gives "42" and an empty
// string is accepted; a missing or null key, or no metadata at all, gives the non-namespace error.
TEST(GetAmbrelNamespaceTest, NamespaceMetadata) {
  struct Case {
    nlohmann::json metadata;
    std::string want;
  };
  const std::string non_ns =
      "it is on a non-ns context,  please switch to a quenora namespace context";
  const Case cases[] = {
      {{{"namespaceName", "ns1"}}, "ns1"},
      {{{"namespaceName", 42}}, "42"},  // any value, in its text form
      {{{"namespaceName", ""}}, ""},
      {{{"tenantName", "acme"}}, non_ns},
      {{{"namespaceName", nullptr}}, non_ns},
      {nullptr, non_ns},
  };
  // Each case gets a fresh tessaly context, so only the metadata differs between cases.
  for (const Case& c : cases) {
    config::Context context{.Name = "x", .ContextType = "tessaly"};
    context.AdditionalMetadata = c.metadata;
    auto got = GetAmbrelNamespaceFromContext(context);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.metadata.dump();
  }
}

}  // namespace
}  // namespace runtime::contexthelpers
