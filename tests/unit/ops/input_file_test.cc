/*
 * Runs CheckIfInputFileIsClusterClassBased on files written into a temporary directory. The first
 * test checks which Cluster document decides the result and when it counts as class-based. The
 * second test checks the errors for unreadable paths and for documents that are not objects with a
 * kind. Each table case writes to the same file name, so every case replaces the content of the
 * one before it.
 */
#include "ops/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::TempDir;

// Must match the returned message exactly, because the table compares it with EXPECT_EQ rather
// than as a prefix.
constexpr char kNoClass[] =
    "input file contains Cluster resource which doesn't have ClusterClass specified. Passing "
    "Cluster resource without ClusterClass specification is not supported";

// A non-empty string in topology.class or topology.classRef.name makes the first Cluster
// class-based. An empty string or a non-string counts as no class and fails. A file with no
// Cluster, including an empty file, succeeds with no Cluster returned.
TEST(InputFileTest, FirstClusterDecides) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool class_based;
    std::string cluster;  // name of the Cluster returned, "" for none
    std::string error;    // "" for success
  };
  // Placed before the Cluster in the first case, so the check has to get past a non-Cluster
  // document and the "---" separator.
  const std::string secret = "apiVersion: v1\nkind: Secret\nmetadata: {name: s, namespace: ns1}\n";
  const Case cases[] = {
      {"classRef.name", secret + "---\n" + R"(apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: wc-1, namespace: ns1}
spec: {topology: {classRef: {name: quenor-default}}}
)",
       true, "wc-1", ""},
      {"older class field", R"(kind: Cluster
metadata: {name: wc-2}
spec: {topology: {class: quenor-default}}
)",
       true, "wc-2", ""},
      {"no Cluster at all", secret, false, "", ""},
      {"empty file", "", false, "", ""},
      {"Cluster without class", "kind: Cluster\nmetadata: {name: x}\nspec: {topology: {}}\n", false,
       "", kNoClass},
      {"empty class names count as none",
       "kind: Cluster\nmetadata: {name: x}\nspec: {topology: {class: '', classRef: {name: ''}}}\n",
       false, "", kNoClass},
      {"class that is not a string", "kind: Cluster\nspec: {topology: {class: [a]}}\n", false, "",
       kNoClass},
      {"only the first Cluster counts",
       "kind: Cluster\nmetadata: {name: a}\nspec: {topology: {class: c}}\n---\nkind: Cluster\n"
       "metadata: {name: b}\n",
       true, "a", ""},
      {"a later Cluster without class is not examined",
       "kind: Cluster\nmetadata: {name: a}\nspec: {topology: {classRef: {name: c}}}\n---\n"
       "kind: Cluster\nmetadata: {name: b}\n",
       true, "a", ""},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("cluster.yaml", c.content);
    common::Result<InputFileCheck> got = CheckIfInputFileIsClusterClassBased(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      continue;
    }
    // got.error() is only evaluated when the assertion fails, since gtest streams the message only
    // on failure.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->IsClusterClassBased, c.class_based) << c.name;
    // A null Cluster maps to "", so the cases with no Cluster compare equal to an empty expected
    // name.
    EXPECT_EQ(got->Cluster ? got->Cluster->Name() : "", c.cluster) << c.name;
  }
}

TEST(InputFileTest, FilesThatCannotBeReadOrAreNotObjects) {
  TempDir dir;
  // Only checked as a prefix followed by the path and ": ", because the parser detail after it
  // differs from case to case.
  const std::string not_yaml = "Input file content is not yaml formatted, file path: ";
  struct Case {
    const char* name;
    std::string content;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"broken YAML", "kind: Cluster\n  metadata: [\n", not_yaml},
      {"a scalar document", "just text\n", not_yaml},
      {"a list document", "- kind: Cluster\n", not_yaml},
      {"an object without kind", "metadata: {name: x}\n", not_yaml},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("bad.yaml", c.content);
    common::Result<InputFileCheck> got = CheckIfInputFileIsClusterClassBased(path);
    ASSERT_FALSE(got.ok()) << c.name;
    // rfind(x, 0) == 0 is a starts-with test: a search that begins at position 0 can only match at
    // the start.
    EXPECT_EQ(got.error().message().rfind(c.want_prefix + path + ": ", 0), 0u)
        << c.name << ": " << got.error().message();
  }

  std::string missing = dir.path() + "/missing.yaml";
  common::Result<InputFileCheck> got = CheckIfInputFileIsClusterClassBased(missing);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Unable to read input file: " + missing + " : open " + missing +
                                       ": no such file or directory");

  // A directory and a FIFO are refused without reading (the file is read more than once).
  EXPECT_FALSE(CheckIfInputFileIsClusterClassBased(dir.path()).ok());
  std::string fifo = dir.path() + "/fifo";
  // No writer ever opens this FIFO, so a blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  got = CheckIfInputFileIsClusterClassBased(fifo);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("Unable to read input file: " + fifo + " : ", 0), 0u);

  // Root ignores permission bits, so the unreadable-file case runs only for other users.
  if (::geteuid() != 0) {
    std::string locked = dir.Write("locked.yaml", "kind: Cluster\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_FALSE(CheckIfInputFileIsClusterClassBased(locked).ok());
  }

  // An empty path is not an error: the result is ok and not class-based.
  got = CheckIfInputFileIsClusterClassBased("");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->IsClusterClassBased);
}

}  // namespace
}  // namespace ops
