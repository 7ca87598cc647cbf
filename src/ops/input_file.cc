/*
 * Reads the file, refusing streams and anything over kMaxClusterFileBytes, and parses every YAML
 * document into JSON. Each document must be an object with a non-empty string "kind". The first
 * document of kind Cluster then decides the result: it must name a class in one of two fields.
 */
#include "ops/input_file.h"

#include "common/files.h"
#include "common/yaml.h"
#include "fmt/format.h"

namespace ops {
namespace {

using common::Error;
using common::Result;

// True only when the path leads to a string with at least one character; a missing, null, numeric
// or empty value gives false.
bool NonEmptyString(const kube::Object& obj, kube::Path path) {
  const kube::Json* value = obj.Find(path);
  return value != nullptr && value->is_string() && !value->get<std::string>().empty();
}

}  // namespace

Result<std::string> ReadInputFile(const std::string& path) {
  return common::ReadFileLimited(path, kMaxClusterFileBytes, /*allow_streams=*/false);
}

Result<InputFileCheck> CheckIfInputFileIsClusterClassBased(const std::string& path) {
  // An empty path is not an error: it yields the default check, with IsClusterClassBased false and
  // no Cluster.
  if (path.empty()) return InputFileCheck{};
  Result<std::string> content = ReadInputFile(path);
  if (!content.ok()) {
    return Error::Wrap(fmt::format("Unable to read input file: {} ", path), content.error());
  }
  const std::string not_yaml =
      fmt::format("Input file content is not yaml formatted, file path: {}", path);
  Result<std::vector<kube::Json>> docs = common::YamlDocumentsToJson(*content);
  if (!docs.ok()) return Error::Wrap(not_yaml, docs.error());
  // Every document is checked before any is searched, so a malformed document after the first
  // Cluster still fails the call.
  for (kube::Json& doc : *docs) {
    // Every document must be an object with a kind, as the server will want it.
    if (!doc.is_object()) {
      return Error::Wrap(not_yaml, Error("a document is not a mapping of fields"));
    }
    const auto kind = doc.find("kind");
    if (kind == doc.end() || !kind->is_string() || kind->get<std::string>().empty()) {
      return Error::Wrap(not_yaml, Error("Object 'Kind' is missing"));
    }
  }
  for (kube::Json& doc : *docs) {
    if (doc.value("kind", "") != "Cluster") continue;
    kube::Object cluster(std::move(doc));
    // Either field is enough: classRef.name "" with class "x" passes on the second test.
    if (!NonEmptyString(cluster, {"spec", "topology", "classRef", "name"}) &&
        !NonEmptyString(cluster, {"spec", "topology", "class"})) {
      return Error(
          "input file contains Cluster resource which doesn't have ClusterClass specified. "
          "Passing Cluster resource without ClusterClass specification is not supported");
    }
    return InputFileCheck{true, std::move(cluster)};
  }
  return InputFileCheck{};
}

}  // namespace ops
