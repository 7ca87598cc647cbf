// Applying manifests: every document of a YAML (or JSON) text, file or directory is sent as a
// server-side apply owned by this program, which creates missing objects and updates existing
// ones. The text form goes through a temporary file (kept with PELMO_KEEP_APPLIED_YAML).
// Failures read "kubectl apply failed, output: <one line per failing document>: <k> of <n> objects not
// applied" and keep the first failure as their cause (so a denial still reads as one).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "clusterclient/cluster_client.h"
#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "runtime/interrupt.h"

namespace clusterclient {

using common::Error;
using common::Result;
using common::Status;

namespace {

// Passed to the poller for each public apply; every attempt re-applies the whole manifest or path,
// not only the documents that failed before.
constexpr common::Duration kApplyInterval = std::chrono::seconds(5);
constexpr common::Duration kApplyTimeout = std::chrono::seconds(30);

// Used only when scanning directories; a file path given directly is read whatever its extension.
bool ManifestFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

// The documents of a stream, with the items of "List" documents in their place.
std::vector<kube::Json> Expand(std::vector<kube::Json> docs) {
  // A List with three items yields three documents in its place; a List without an items array is
  // kept as a single document.
  std::vector<kube::Json> out;
  for (kube::Json& doc : docs) {
    auto items = doc.is_object() ? doc.find("items") : doc.end();
    if (doc.is_object() && doc.value("kind", "") == "List" && items != doc.end() &&
        items->is_array()) {
      for (kube::Json& item : *items) out.push_back(std::move(item));
    } else {
      out.push_back(std::move(doc));
    }
  }
  return out;
}

// Any non-empty value keeps the file; an empty value counts as unset.
bool KeepAppliedYaml() {
  const char* keep = std::getenv(kKeepAppliedYamlEnvVar);
  return keep != nullptr && *keep != '\0';
}

// Falls back to /tmp when TMPDIR is unset or empty.
std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

Status ClusterClient::Apply(const std::string& manifest) {
  return options_.poller->PollImmediateWithGetter(kApplyInterval, kApplyTimeout, [&]() -> Status {
    std::string path = common::JoinPath(TempDir(), "kubeapply-XXXXXX");
    // mkstemp rewrites the trailing XXXXXX in place, which is why path.data() is passed and the
    // name keeps its length.
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
      return Error::Wrap("unable to create temp file", common::PathError("open", path, errno));
    }
    ::close(fd);
    // Given an empty path when the file is to be kept; each attempt creates its own temporary
    // file.
    runtime::RemoveOnInterrupt on_interrupt(KeepAppliedYaml() ? std::string() : path);
    if (Status st = common::WriteFileAtomic(path, manifest, 0600); !st.ok()) {
      (void)common::RemoveFile(path);
      return Error::Wrap("unable to write temp file", st.error());
    }
    Status applied = ApplyPath(path, "", false);
    // Runs whether or not the apply succeeded; a removal failure is only logged, so the attempt's
    // result is the apply's own.
    RemoveAppliedFile(path);
    return applied;
  });
}

Status ClusterClient::ApplyFile(const std::string& path) {
  // A single file or a directory's top level, with no namespace override.
  return options_.poller->PollImmediateWithGetter(
      kApplyInterval, kApplyTimeout, [&]() -> Status { return ApplyPath(path, "", false); });
}

Status ClusterClient::ApplyFileRecursively(const std::string& dir, const std::string& ns) {
  // Walks subdirectories too, and ns serves as the namespace for namespaced objects that have
  // none.
  return options_.poller->PollImmediateWithGetter(
      kApplyInterval, kApplyTimeout, [&]() -> Status { return ApplyPath(dir, ns, true); });
}

void ClusterClient::RemoveAppliedFile(const std::string& path) {
  if (KeepAppliedYaml()) {
    options_.log.Info().Infof("Applied yaml saved at {}", path);
    return;
  }
  if (Status st = common::RemoveFile(path); !st.ok()) {
    options_.log.Info().Infof("Unable to remove file {}, Error: {}", path, st.error().message());
  }
}

Status ClusterClient::ApplyPath(const std::string& path, const std::string& ns, bool recursive) {
  namespace fs = std::filesystem;
  // output gathers one entry per failure and first keeps the earliest Error as the cause; failed
  // and total count documents and are updated by ApplyManifest.
  std::string output;
  std::optional<Error> first;
  int failed = 0, total = 0;
  auto fail = [&](const std::string& line, const Error& err) {
    if (!output.empty()) output += "\n";
    output += line;
    if (!first) first = err;
  };
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::string line = fmt::format("the path {} does not exist", common::Quote(path));
    // A missing path adds no documents, so the summary reads "no objects applied".
    fail(line, Error(line, common::ErrorKind::kNotFound));
  } else if (fs::is_directory(path, ec)) {
    auto add = [&](const fs::directory_entry& e) {
      std::error_code fec;
      if (e.is_regular_file(fec) && ManifestFile(e.path())) files.push_back(e.path().string());
    };
    if (recursive) {
      // Iteration stops at the first error, but files found up to that point are still applied
      // after the error is recorded.
      for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        add(*it);
      }
    } else {
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    }
    if (ec) {
      std::string line = fmt::format("error reading {}: {}", common::Quote(path), ec.message());
      fail(line, Error(line));
    }
    // Sorting gives a fixed apply order regardless of directory listing order.
    std::sort(files.begin(), files.end());
    // A readable directory with no regular .json, .yaml or .yml file is a failure.
    if (!ec && files.empty()) {
      std::string line =
          fmt::format("error reading {}: recognized file extensions are [.json .yaml .yml]", path);
      fail(line, Error(line));
    }
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    auto text = common::ReadFile(file);
    if (!text.ok()) {
      fail(text.error().message(), text.error());
      continue;
    }
    std::string file_output;
    Status st = ApplyManifest(*text, file, ns, &file_output, &failed, &total);
    // file_output holds all of ApplyManifest's lines for this file, added as one entry.
    if (!st.ok()) fail(file_output, st.error());
  }
  if (!first) return common::Ok();
  // Two failed documents out of five give "2 of 5 objects not applied"; when no document was
  // counted, for example on a bad path or a YAML parse error, the summary is "no objects applied".
  std::string summary = total > 0 ? fmt::format("{} of {} objects not applied", failed, total)
                                  : std::string("no objects applied");
  return Error::WithCause(fmt::format("kubectl apply failed, output: {}: {}", output, summary), *first);
}

Status ClusterClient::ApplyManifest(const std::string& text, const std::string& source,
                                    const std::string& ns, std::string* output, int* failed,
                                    int* total) {
  // A failing YAML parse counts as one failed document without raising total.
  std::optional<Error> first;
  auto fail = [&](const std::string& line, const Error& err) {
    if (!output->empty()) *output += "\n";
    *output += line;
    if (!first) first = err;
    ++*failed;
  };
  // A parse error anywhere in the text fails the whole file before any document of it is applied.
  auto docs = common::YamlDocumentsToJson(text);
  if (!docs.ok()) {
    fail(fmt::format("error parsing {}: {}", source, docs.error().message()), docs.error());
    return *first;
  }
  // Both caches live for one call: discovery runs once per apiVersion and kind, and the current
  // namespace is looked up at most once and only when a document needs it.
  std::map<std::string, kube::GroupVersionResource> discovered;  // by "apiVersion kind"
  std::optional<std::string> current_namespace;
  int index = 0;
  for (kube::Json& doc : Expand(std::move(*docs))) {
    // Numbering starts at 1 and follows the expanded order, so List items are numbered
    // individually.
    ++index;
    ++*total;
    auto invalid = [&](const char* what) {
      std::string line = fmt::format("error validating {}: document {}: {}", source, index, what);
      fail(line, Error(line, common::ErrorKind::kInvalid));
    };
    if (!doc.is_object()) {
      invalid("not an object");
      continue;
    }
    kube::Object obj(std::move(doc));
    if (obj.APIVersion().empty()) {
      invalid("apiVersion not set");
      continue;
    }
    if (obj.Kind().empty()) {
      invalid("kind not set");
      continue;
    }
    if (obj.Name().empty()) {
      invalid("metadata.name not set");
      continue;
    }
    // The resource: the registry first, discovery for kinds it does not know.
    kube::GroupVersionResource gvr;
    // The registry takes precedence; discovery is asked only about kinds it does not know.
    if (const kube::KindInfo* info = scheme_->ByAPIVersionKind(obj.APIVersion(), obj.Kind())) {
      gvr = info->GVR();
    } else if (auto it = discovered.find(obj.APIVersion() + " " + obj.Kind());
               it != discovered.end()) {
      gvr = it->second;
    } else {
      bool found = false;
      // A discovery error is treated like no match, and neither outcome is cached, so later
      // documents of the same kind ask again.
      auto list = discovery_->ServerResourcesForGroupVersion(obj.APIVersion());
      if (list.ok()) {
        for (const kube::APIResource& r : list->resources) {
          // Subresource names contain '/', as in "pods/status", so only the top-level resource of
          // the kind matches.
          if (r.kind != obj.Kind() || r.name.find('/') != std::string::npos) continue;
          kube::SplitAPIVersion(obj.APIVersion(), &gvr.group, &gvr.version);
          gvr.resource = r.name;
          gvr.namespaced = r.namespaced;
          found = true;
          break;
        }
      }
      if (!found) {
        std::string line = fmt::format(
            "resource mapping not found for name: {} namespace: {} from {}: no matches for kind "
            "{} in version {}",
            common::Quote(obj.Name()), common::Quote(obj.Namespace()), common::Quote(source),
            common::Quote(obj.Kind()), common::Quote(obj.APIVersion()));
        fail(line, Error(line, common::ErrorKind::kNotFound));
        continue;
      }
      discovered[obj.APIVersion() + " " + obj.Kind()] = gvr;
    }
    std::string target_ns;
    if (gvr.namespaced) {
      target_ns = obj.Namespace();
      // This fails only when both namespaces are set and differ; an object namespace with an empty
      // ns is kept as is.
      if (!ns.empty() && !target_ns.empty() && ns != target_ns) {
        std::string line = fmt::format(
            "the namespace from the provided object {} does not match the namespace {}. You "
            "must pass '--namespace={}' to perform this operation.",
            common::Quote(target_ns), common::Quote(ns), target_ns);
        fail(line, Error(line, common::ErrorKind::kBadRequest));
        continue;
      }
      if (target_ns.empty()) target_ns = ns;
      if (target_ns.empty()) {
        // A lookup failure fails only this document; current_namespace stays unset, so the next
        // document tries again.
        if (!current_namespace) {
          auto current = GetCurrentNamespace();
          if (!current.ok()) {
            fail(current.error().message(), current.error());
            continue;
          }
          current_namespace = *current;
        }
        target_ns = *current_namespace;
      }
      // Written into the object so that the applied body and the namespace passed to Apply agree.
      obj.SetNamespace(target_ns);
    }
    // Force is true, so fields owned by other managers are taken over rather than reported as
    // conflicts.
    auto applied = dynamic_->Apply(gvr, target_ns, obj, kFieldManager, true);
    if (!applied.ok()) {
      std::string where = gvr.namespaced ? fmt::format(" in namespace {}", common::Quote(target_ns))
                                         : std::string();
      fail(fmt::format("error when applying {} {}{} from {}: {}", obj.Kind(),
                       common::Quote(obj.Name()), where, source, applied.error().message()),
           applied.error());
    }
  }
  // Returns the earliest error; the text of every failing document is already in *output.
  if (first) return *first;
  return common::Ok();
}

}  // namespace clusterclient
