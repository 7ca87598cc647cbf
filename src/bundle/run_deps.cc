// The default stages of a run.
#include <iostream>

#include "bundle/log.h"
#include "bundle/progress.h"
#include "bundle/run.h"
#include "common/files.h"

namespace bundle {

// Fills each dependency hook of a run with its default implementation. The lambdas only adapt
// signatures or add logging around the real factories.
BundleDeps NewDefaultBundleDeps() {
  BundleDeps d;
  d.removeUserAccountFunc = removeUserAccount;
  d.NewVimClient = NewVimClient;
  d.GetVMAuth = [](const std::string& user, const std::string& password) {
    return dravik::GuestAuth{user, password, false};
  };
  d.DisplayProgressBar = displayProgressBar;
  d.GetTarWriter = [](const std::string& dir,
                      const std::string& name) -> common::Result<std::unique_ptr<TarGzFileWriter>> {
    // The archive goes to dir joined with name. A failure is logged here and also returned, so
    // callers see the same error.
    auto w = TarGzFileWriter::Create(common::JoinPath(dir, name));
    if (!w.ok()) log::Errorf("{}", w.error().message());
    return w;
  };
  d.CollectK8sClusterInfo = collectK8sClusterInfo;
  d.CleanUpUserIfNeeded = CleanUpUserIfNeeded;
  d.KubeClientNew =
      [](const std::string& path) -> common::Result<std::unique_ptr<KubectlClientInterface>> {
    auto c = NewKubeClient(path);
    // The concrete client is moved into an interface pointer, and an error is passed through
    // unchanged. The in-cluster hook below does the same.
    if (!c.ok()) return c.error();
    return std::unique_ptr<KubectlClientInterface>(std::move(*c));
  };
  d.InClusterClientNew = []() -> common::Result<std::unique_ptr<KubectlClientInterface>> {
    auto c = NewClientFromInCluster();
    if (!c.ok()) return c.error();
    return std::unique_ptr<KubectlClientInterface>(std::move(*c));
  };
  d.SupportBundleCollectionFromEachNodes = supportBundleCollectionFromEachNodes;
  // The question about an account left behind by an earlier run is asked on the terminal.
  d.CreateUserAccount = [](const BundlerCfg& cfg, const std::string& user,
                           const std::string& role) {
    // The terminal streams are supplied here because CreateUserAccount takes its input and output
    // streams as parameters.
    return CreateUserAccount(cfg, user, role, std::cin, std::cout);
  };
  d.NewLogCollector = NewLogCollector;
  return d;
}

}  // namespace bundle
