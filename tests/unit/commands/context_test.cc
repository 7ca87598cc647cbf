/*
 * Checks validateAndSetNamespace, which may rewrite the requested namespace in place or reject it.
 * It is run against a Tessaly context with namespace ns1 and against a plain Kubernetes context.
 */
#include "commands/context.h"

#include <gtest/gtest.h>

namespace commands {
namespace {

using runtime::config::Context;

Context Tessaly(const char* ns) {
  Context c;
  c.Name = "ns-ctx";
  c.ContextType = runtime::config::kContextTypeTessaly;
  c.AdditionalMetadata = nlohmann::json::object();
  // Passing nullptr leaves out namespaceName, which is the case the refusal test needs.
  if (ns != nullptr) c.AdditionalMetadata["namespaceName"] = ns;
  return c;
}

TEST(NamespaceRuleTest, TessalyContextTable) {
  struct Case {
    std::string requested;
    bool all;
    std::string want_namespace;
    std::string want_error;
  };
  // Empty or "default" become ns1 unless all is set. With all, the value is kept as given, so
  // empty stays empty. A different namespace fails, yet ns still holds the requested value.
  const Case cases[] = {
      {"", false, "ns1", ""},
      {"default", false, "ns1", ""},
      {"ns1", false, "ns1", ""},
      {"", true, "", ""},
      {"default", true, "default", ""},
      {"ns2", false, "ns2",
       "the namespace: ns1 in the current context is not the same as the input namespace: ns2"},
      {"ns2", true, "ns2",
       "the namespace: ns1 in the current context is not the same as the input namespace: ns2"},
  };
  for (const Case& c : cases) {
    std::string ns = c.requested;
    common::Status st = validateAndSetNamespace(Tessaly("ns1"), &ns, c.all);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want_error) << c.requested << c.all;
    EXPECT_EQ(ns, c.want_namespace) << c.requested << c.all;
  }
}

TEST(NamespaceRuleTest, TessalyContextWithoutNamespaceAndKubernetesContext) {
  std::string ns;
  common::Status st = validateAndSetNamespace(Tessaly(nullptr), &ns, false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "it is on a non-ns context,  please switch to a quenora namespace context");
  Context k;
  k.ContextType = runtime::config::kContextTypeKubernetes;
  // A Kubernetes context leaves every requested value untouched and never fails.
  for (std::string requested : {"", "default", "other"}) {
    std::string value = requested;
    ASSERT_TRUE(validateAndSetNamespace(k, &value, false).ok());
    EXPECT_EQ(value, requested);
  }
}

}  // namespace
}  // namespace commands
