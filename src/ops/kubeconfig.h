// Kubeconfig files the operations write, in one place:
//
//   getDefaultKubeConfigFile             the file kubectl writes when given no path
//   getPELMOKubeConfigPath               the plug-in's own kubeconfig, ~/.kube-pelmo/config, or a
//                                        fresh temporary one, ~/.kube-pelmo/tmp/config_XXXXXXXX
//   TempKubeconfig                       a temporary kubeconfig removed when the object goes away
//   MergeKubeConfigAndSwitchContext      merge kubeconfig text into a file and make its context
//                                        the file's current one
//   MergeKubeConfigWithoutSwitchContext  the same, keeping the file's current context
//
// Every write replaces the file atomically (temporary file, then rename) with mode 0600;
// directories are made with mode 0700. A merge keeps every entry of the file it does not
// replace. A file that exists but is not a kubeconfig, or that may not be written, is refused
// and left as it was.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "runtime/interrupt.h"

namespace ops {

inline constexpr char kPELMOKubeconfigDir[] = ".kube-pelmo";

// The Kubernetes tools' default kubeconfig file: the first existing file of KUBECONFIG, else its
// first entry; ~/.kube/config when KUBECONFIG is unset or empty. A merge creates the missing
// directories of the file (~/.kube included).
std::string getDefaultKubeConfigFile();

// The persistent file ~/.kube-pelmo/config, or (persistent false) a new file
// ~/.kube-pelmo/tmp/config_ followed by 8 random characters. Missing directories are made 0700;
// a missing file is created empty and owner-only (a temporary one always is new).
common::Result<std::string> getPELMOKubeConfigPath(bool persistent);

// Owns a temporary kubeconfig file: the file is removed when the object is destroyed or
// assigned over, unless Release() hands it on, and when the process is interrupted meanwhile
// (runtime/interrupt.h). Move-only.
class TempKubeconfig {
 public:
  TempKubeconfig() = default;
  explicit TempKubeconfig(std::string path) : path_(std::move(path)), on_interrupt_(path_) {}
  ~TempKubeconfig();
  TempKubeconfig(TempKubeconfig&& other) noexcept;
  TempKubeconfig& operator=(TempKubeconfig&& other) noexcept;
  TempKubeconfig(const TempKubeconfig&) = delete;
  TempKubeconfig& operator=(const TempKubeconfig&) = delete;

  // A new empty file under ~/.kube-pelmo/tmp (getPELMOKubeConfigPath(false)).
  static common::Result<TempKubeconfig> New();

  const std::string& path() const { return path_; }  // "" when it owns nothing
  // Stops owning the file and returns its path.
  std::string Release();

 private:
  void Remove();
  std::string path_;
  runtime::RemoveOnInterrupt on_interrupt_;
};

// Merges `kubeconfig` (the text of a kubeconfig) into the file at `path` ("" = the default
// kubeconfig file). A missing file gets the text unchanged. Otherwise entries of the new
// kubeconfig replace same-named ones, the others stay, and the result is written back.
// The switching form makes the new current context the file's; both forms return it.
common::Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig,
                                                            const std::string& path);
common::Status MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig,
                                                   const std::string& path);

}  // namespace ops
