// Kubeconfig files the operations write: the default and the plug-in's own paths, temporary
// kubeconfigs, and merging kubeconfig text into a file.
#include "ops/kubeconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "kube/kubeconfig.h"
#include "kube/kubeconfig_loader.h"
#include "ops/utils.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using kube::OrderedJson;

// Creates the file empty and owner-only. With `exclusive`, an existing file is an error of its
// own (EEXIST in *err); otherwise it is left as it is.
Status CreateEmptyFile(const std::string& path, bool exclusive, int* err) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    *err = errno;
    return common::PathError("open", path, errno);
  }
  ::close(fd);
  return common::Ok();
}

// Why a parsed file cannot be rewritten as a kubeconfig without losing what it holds, or "".
// An empty document is an empty kubeconfig.
std::string NotAKubeconfig(const OrderedJson& doc) {
  if (doc.is_null()) return "";
  if (!doc.is_object()) return "the document is not a mapping";
  auto text_field = [&](const char* key) {
    auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? std::string()
                                            : (it->is_string() ? it->get<std::string>() : "?");
  };
  if (std::string kind = text_field("kind"); !kind.empty() && kind != "Config") {
    return fmt::format("kind is {}, not \"Config\"", common::Quote(kind));
  }
  if (std::string version = text_field("apiVersion"); !version.empty() && version != "v1") {
    return fmt::format("apiVersion is {}, not \"v1\"", common::Quote(version));
  }
  static const char* const kTopLevel[] = {"apiVersion",      "kind",  "clusters",    "contexts",
                                          "current-context", "users", "preferences", "extensions"};
  bool known = false;
  for (const char* key : kTopLevel) known = known || doc.contains(key);
  if (!known) return "it has none of the fields of a kubeconfig";
  for (auto [list, inner] : {std::pair{"clusters", "cluster"}, std::pair{"users", "user"},
                             std::pair{"contexts", "context"}}) {
    auto it = doc.find(list);
    if (it == doc.end() || !it->is_array()) continue;
    for (size_t i = 0; i < it->size(); ++i) {
      const OrderedJson& item = (*it)[i];
      if (!item.is_object()) continue;
      for (auto field = item.begin(); field != item.end(); ++field) {
        if (field.key() != "name" && field.key() != inner) {
          return fmt::format("{}[{}] has the field {}, which a kubeconfig entry does not have",
                             list, i, common::Quote(field.key()));
        }
      }
    }
  }
  return "";
}

// Loads the existing target for a merge: a kubeconfig this program may rewrite.
Result<kube::Config> LoadTarget(const std::string& path, const std::string& text) {
  Result<OrderedJson> doc = common::YamlToOrderedJson(text);
  if (doc.ok()) {
    if (std::string why = NotAKubeconfig(*doc); !why.empty()) {
      return Error(fmt::format("{} is not a kubeconfig file: {}", path, why));
    }
  }
  Result<kube::Config> config = kube::ParseConfig(text, path);
  if (!config.ok()) {
    return Error::Wrap(fmt::format("error loading config file {}", common::Quote(path)),
                       config.error());
  }
  return config;
}

// Merges and writes; returns the new kubeconfig's current context.
Result<std::string> MergeInto(std::string_view text, const std::string& path, bool switch_context) {
  Result<kube::Config> incoming = kube::ParseConfig(text);
  if (!incoming.ok()) return Error::Wrap("unable to load kubeconfig", incoming.error());
  const std::string target = path.empty() ? getDefaultKubeConfigFile() : path;
  Result<std::string> existing_text = common::ReadFile(target);
  if (!existing_text.ok() && existing_text.error().Is(common::ErrorKind::kNotFound)) {
    if (Status st = kube::WriteConfigBytes(text, target); !st.ok()) return st.error();
    return incoming->current_context;
  }
  if (!existing_text.ok()) return Error::Wrap("unable to load kube config", existing_text.error());
  Result<kube::Config> existing = LoadTarget(target, *existing_text);
  if (!existing.ok()) return Error::Wrap("unable to load kube config", existing.error());
  kube::MergeConfig(*existing, *incoming, switch_context);
  // The file is replaced by a rename, which its own permissions would not stop: a file the
  // user may not write is refused here, as writing it in place would be.
  Status st = ::access(target.c_str(), W_OK) == 0
                  ? kube::WriteConfigFile(*existing, target)
                  : Status(common::PathError("open", target, errno));
  if (!st.ok()) {
    if (!switch_context) return st.error();
    return Error::WithCause(
        fmt::format("failed to write config to {}: {}", target, st.error().message()), st.error());
  }
  return incoming->current_context;
}

}  // namespace

std::string getDefaultKubeConfigFile() { return kube::DefaultKubeconfigFile(); }

Result<std::string> getPELMOKubeConfigPath(bool persistent) {
  Result<std::string> home = common::HomeDir();
  if (!home.ok()) return Error::Wrap("Unable to get home directory", home.error());
  std::string dir = common::JoinPath(*home, kPELMOKubeconfigDir);
  if (!persistent) dir = common::JoinPath(dir, "tmp");
  if (Status st = common::MakeDirs(dir, 0700); !st.ok()) return st.error();
  if (persistent) {
    std::string file = common::JoinPath(dir, "config");
    int err = 0;
    if (Status st = CreateEmptyFile(file, /*exclusive=*/false, &err); !st.ok()) return st.error();
    return file;
  }
  // A name already taken is drawn again: a temporary file is always a new one.
  for (int attempt = 0;; ++attempt) {
    std::string file = common::JoinPath(dir, "config_" + GenerateRandomID(8, false));
    int err = 0;
    Status st = CreateEmptyFile(file, /*exclusive=*/true, &err);
    if (st.ok()) return file;
    if (err != EEXIST || attempt == 9) return st.error();
  }
}

TempKubeconfig::~TempKubeconfig() { Remove(); }

TempKubeconfig::TempKubeconfig(TempKubeconfig&& other) noexcept
    : path_(std::exchange(other.path_, std::string())),
      on_interrupt_(std::move(other.on_interrupt_)) {}

TempKubeconfig& TempKubeconfig::operator=(TempKubeconfig&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, std::string());
    on_interrupt_ = std::move(other.on_interrupt_);
  }
  return *this;
}

Result<TempKubeconfig> TempKubeconfig::New() {
  Result<std::string> path = getPELMOKubeConfigPath(/*persistent=*/false);
  if (!path.ok()) return path.error();
  return TempKubeconfig(std::move(*path));
}

std::string TempKubeconfig::Release() {
  on_interrupt_ = runtime::RemoveOnInterrupt();
  return std::exchange(path_, std::string());
}

void TempKubeconfig::Remove() {
  if (!path_.empty()) (void)DeleteFile(Release());
}

Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig,
                                                    const std::string& path) {
  return MergeInto(kubeconfig, path, /*switch_context=*/true);
}

Status MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig, const std::string& path) {
  Result<std::string> merged = MergeInto(kubeconfig, path, /*switch_context=*/false);
  if (!merged.ok()) return merged.error();
  return common::Ok();
}

}  // namespace ops
