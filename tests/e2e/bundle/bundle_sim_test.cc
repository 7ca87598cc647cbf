// Node discovery and the temporary account against a running quenor-sim with its management
// server: seeded class-based and legacy clusters changed into the cases discovery must handle,
// the account's whole life on the server, left-behind accounts, injected faults, and the
// session failures an operator meets (bad password, no server, foreign CA, ended session).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>

#include "bundle/account.h"
#include "bundle/discovery.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "dravik/api.h"
#include "fmt/format.h"
#include "kube/kubeconfig_loader.h"
#include "kube/transport.h"
#include "nlohmann/json.hpp"
#include "tests/e2e/sim_process.h"

namespace {

using nlohmann::json;

// Resources the tests read or patch directly: the simulator's virtual machines, the infrastructure
// machines that own them, and secrets.
const kube::GroupVersionResource kVms{"vmoperator.corvane.com", "v1alpha2", "virtualmachines"};
const kube::GroupVersionResource kFenrowMachines{"corvane.infrastructure.cluster.x-k8s.io",
                                                 "v1beta1", "fenrowmachines"};
const kube::GroupVersionResource kSecrets{"", "v1", "secrets"};
// Guest user the tests use when starting programs on nodes.
constexpr char kNodeUser[] = "corvane-system-user";

// One simulator serves the whole suite. Each test gets a fresh client and starts with no fault
// rules. Server changes a test makes, such as patched VMs or a deleted secret, are not undone,
// which is why tests work on different clusters.
class BundleSimTest : public ::testing::Test {
 protected:
  // Starts the simulator once, writes a kubeconfig for it, and reads files it leaves in its state
  // directory: administrator credentials, server address, CA and an admin token. base_ is the
  // configuration every test copies.
  static void SetUpTestSuite() {
    sim_.Start("bundle-sim-test-", {"--no-controllers", "--dravik-port", "0"},
               {"--demo", "--clusters", "1"});
    kubeconfig_ = sim_.dir() + "/kubeconfig";
    sim_.WriteKubeconfig(kubeconfig_, "");
    auto creds = common::ReadFile(sim_.state() + "/dravik.json");
    e2e::Check(creds.ok() ? common::Ok() : common::Status(creds.error()), "dravik.json");
    json doc = json::parse(*creds);
    auto address = common::ReadFile(sim_.state() + "/dravik-address");
    e2e::Check(address.ok() ? common::Ok() : common::Status(address.error()), "dravik-address");
    base_.DkIP = common::TrimSpace(*address);
    base_.User = doc["user"];
    base_.Password = doc["password"];
    base_.DomainName = "corvane.local";
    base_.CAFilePath = sim_.state() + "/ca.crt";
    base_.ClusterName = "wc-0001";
    base_.ClusterNamespace = "demo";
    auto tokens = common::ReadFile(sim_.state() + "/tokens.json");
    e2e::Check(tokens.ok() ? common::Ok() : common::Status(tokens.error()), "tokens.json");
    // The first listed token authorises the admin endpoints that Admin calls.
    admin_token_ = json::parse(*tokens)["tokens"][0]["token"];
  }
  static void TearDownTestSuite() { sim_.Stop(); }

  // Fault rules are cleared before each test, so a fault left by an earlier test cannot leak into
  // this one.
  void SetUp() override {
    auto client = bundle::NewKubeClient(kubeconfig_);
    ASSERT_TRUE(client.ok()) << client.error().message();
    kube_ = std::move(*client);
    ASSERT_TRUE(Admin("DELETE", "/sim/faults").ok());
  }

  // A call to the simulator's admin endpoints on the management-server listener.
  static common::Result<json> Admin(const std::string& method, const std::string& path,
                                    const std::string& body = "") {
    // Builds a fresh transport for every call, trusting the simulator's CA, and sends the admin
    // token as a bearer credential. Any status other than 200 becomes an error carrying method,
    // path, status and body. A 200 body is parsed as JSON.
    kube::RestConfig config;
    config.host = "https://" + base_.DkIP;
    auto ca = common::ReadFile(base_.CAFilePath);
    if (!ca.ok()) return ca.error();
    config.ca_data = *ca;
    auto transport = kube::Transport::Create(config);
    if (!transport.ok()) return transport.error();
    kube::HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.has_body = !body.empty();
    kube::RequestCredential cred;
    cred.authorization = "Bearer " + admin_token_;
    auto response = (*transport)->Do(request, cred);
    if (!response.ok()) return response.error();
    if (response->status != 200) {
      return common::Error(
          fmt::format("{} {}: {} {}", method, path, response->status, response->body));
    }
    return json::parse(response->body);
  }

  // Users, groups, roles and permissions of the server (sessions left out).
  static json Directory() {
    // Session lists are removed so that two snapshots compare equal even when logins happened
    // between them. Tests compare before and after snapshots to show that nothing was left on the
    // server. A failed read records a failure and yields an empty document.
    auto state = Admin("GET", "/sim/state");
    EXPECT_TRUE(state.ok()) << state.error().message();
    json doc = state.ok() ? *state : json();
    doc.erase("sessions");
    doc.erase("ssoSessions");
    return doc;
  }

  static void InjectFault(const std::string& operation, const std::string& fault, int times) {
    // Replaces all fault rules with one: the named operation fails with the given fault for the
    // next `times` calls. The fault test relies on this count, since the call after the last
    // counted one succeeds.
    json rules = {{"rules", {{{"operation", operation}, {"fault", fault}, {"times", times}}}}};
    auto put = Admin("PUT", "/sim/faults", rules.dump());
    ASSERT_TRUE(put.ok()) << put.error().message();
  }

  // Copies base_ and points it at another cluster; address, credentials and CA stay the same.
  bundle::BundlerCfg Cfg(const std::string& cluster) const {
    bundle::BundlerCfg cfg = base_;
    cfg.ClusterName = cluster;
    return cfg;
  }

  // A failed read records a non-fatal failure and returns an empty object, so the caller keeps
  // running.
  kube::Object Vm(const std::string& name) {
    auto vm = kube_->Client->dynamic().Get(kVms, "demo", name);
    EXPECT_TRUE(vm.ok()) << vm.error().message();
    return vm.ok() ? *vm : kube::Object();
  }

  // Lists VMs by their cluster-name label and sorts them by name, so tests can pick particular VMs
  // by index.
  std::vector<kube::Object> VmsOf(const std::string& cluster) {
    kube::ListOptions options;
    options.label_selector = "capf.corvane.com/cluster.name=" + cluster;
    auto list = kube_->Client->dynamic().List(kVms, "demo", options);
    EXPECT_TRUE(list.ok()) << list.error().message();
    std::vector<kube::Object> vms = list.ok() ? list->items : std::vector<kube::Object>{};
    std::sort(vms.begin(), vms.end(),
              [](const kube::Object& a, const kube::Object& b) { return a.Name() < b.Name(); });
    return vms;
  }

  // A JSON merge patch, in which a null value deletes the key; the legacy test removes labels this
  // way.
  void Patch(const kube::GroupVersionResource& gvr, const std::string& name, const json& patch) {
    auto r =
        kube_->Client->dynamic().Patch(gvr, "demo", name, kube::PatchType::kMerge, patch.dump());
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  // Reads the VM, lets the caller edit it in memory, then writes it back through UpdateStatus, the
  // status subresource.
  void EditStatus(const std::string& vm_name, const std::function<void(kube::Object&)>& edit) {
    kube::Object vm = Vm(vm_name);
    edit(vm);
    auto r = kube_->Client->dynamic().UpdateStatus(kVms, "demo", vm);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  // Decodes the node password from the cluster's ssh-password secret. A value that does not decode
  // gives an empty string.
  std::string NodePassword(const std::string& cluster) {
    auto secret = kube_->Client->dynamic().Get(kSecrets, "demo", cluster + "-ssh-password");
    EXPECT_TRUE(secret.ok());
    auto decoded = common::Base64Decode(secret->GetString({"data", "ssh-passwordkey"}));
    return decoded.ok() ? *decoded : "";
  }

  // The fault type of a guest program started on `vm_id` in the session of `vim`.
  std::string StartProgramFault(bundle::VimClient& vim, const std::string& vm_id,
                                const std::string& guest_password) {
    // An empty result means the program started; otherwise the result is the type of the fault
    // from the first step that failed.
    auto processes = vim.GetGuestOperationsManager(vm_id)->GetProcessManager();
    if (!processes.ok()) return dravik::FaultType(processes.error());
    auto pid = (*processes)->StartProgram({kNodeUser, guest_password}, {"/bin/true", "", "", {}});
    return pid.ok() ? "" : dravik::FaultType(pid.error());
  }

  // The temporary account of a cluster, created with nothing left behind before it.
  struct Account {
    bundle::BundlerCfg cfg;
    std::string user, role;
    bundle::TemporaryAccount created;
  };
  // Empty input, plus a check that nothing was written to `asked`, proves that no leftover account
  // made CreateUserAccount prompt. Callers wrap this in ASSERT_NO_FATAL_FAILURE so that a fatal
  // assertion here also stops them.
  void CreateAccount(const std::string& cluster, Account* out) {
    out->cfg = Cfg(cluster);
    std::tie(out->user, out->role) = bundle::buildUserAndRoleName(out->cfg);
    std::istringstream in;
    std::ostringstream asked;
    auto created = bundle::CreateUserAccount(out->cfg, out->user, out->role, in, asked);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(asked.str(), "");
    out->created = *created;
  }

  // Shared by all tests of the suite and defined just after the class.
  static e2e::SimProcess sim_;
  static std::string kubeconfig_;
  static bundle::BundlerCfg base_;
  static std::string admin_token_;
  std::unique_ptr<bundle::KubeClient> kube_;
};

e2e::SimProcess BundleSimTest::sim_;
std::string BundleSimTest::kubeconfig_;
bundle::BundlerCfg BundleSimTest::base_;
std::string BundleSimTest::admin_token_;

// For the class-based cluster, every VM appears in each map under its uniqueID with its name, IP
// and Linux type. The control-plane list holds exactly one ID.
TEST_F(BundleSimTest, DiscoversAClassBasedClusterWithCredentials) {
  ASSERT_TRUE(kube_->IsConfigValid("wc-0001", "demo").ok());
  auto info = kube_->GetClusterInfo("wc-0001", "demo");
  ASSERT_TRUE(info.ok()) << info.error().message();
  const std::vector<kube::Object> vms = VmsOf("wc-0001");
  ASSERT_EQ(info->VmIdList.size(), vms.size());
  ASSERT_EQ(info->ControlPlaneList.size(), 1u);
  for (const kube::Object& vm : vms) {
    const std::string id = vm.GetString({"status", "uniqueID"});
    EXPECT_EQ(info->VmHostNameMap.at(id), vm.Name());
    EXPECT_EQ(info->VmIPMap.at(id), vm.GetString({"status", "vmIp"}));
    EXPECT_EQ(info->VmType.at(id), bundle::kLinuxVm);
    const bool cp = vm.Label("capf.corvane.com/cluster.role") == "controlplane";
    // Checked both ways: the control-plane labelled VM is the listed one, and no other VM is.
    EXPECT_EQ(cp, info->ControlPlaneList.front() == id) << vm.Name();
  }
  EXPECT_EQ(info->ClusterSshPassword, NodePassword("wc-0001"));
  EXPECT_FALSE(info->ClusterSshPassword.empty());
  // Only the PEM marker of the private key is checked, not its content.
  EXPECT_NE(info->ClusterSshPrivateKey.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(BundleSimTest, LegacyClusterIsFoundAndItsVmsByTheOlderLabels) {
  ASSERT_TRUE(kube_->IsMKC("demo-legacy", "demo").ok());
  ASSERT_TRUE(kube_->IsConfigValid("demo-legacy", "demo").ok());
  const std::vector<kube::Object> vms = VmsOf("demo-legacy");
  ASSERT_FALSE(vms.empty());
  for (const kube::Object& vm : vms) {
    // Removes the newer cluster-name and role labels from every VM of the legacy cluster, so
    // discovery must find them another way. The patches stay for later tests.
    Patch(kVms, vm.Name(),
          {{"metadata",
            {{"labels",
              {{"capf.corvane.com/cluster.name", nullptr},
               {"capf.corvane.com/cluster.role", nullptr}}}}}});
  }
  auto info = kube_->GetClusterInfo("demo-legacy", "demo");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->VmIdList.size(), vms.size());
  EXPECT_EQ(info->ControlPlaneList.size(), 1u);
}

TEST_F(BundleSimTest, PowerStateWindowsNodesAddressesAndReadinessOrder) {
  std::vector<kube::Object> vms = VmsOf("demo-running");
  ASSERT_GE(vms.size(), 6u);
  // Five VMs become five cases: vms[3] is powered off, vms[4] is Windows by image name, and vms[5]
  // is Windows by an annotation on its owning machine despite an unknown image. vms[0] has no
  // running tools and vms[1] has no IP. The indices rely on VmsOf's order by name.
  const kube::Object& off = vms[3];
  const kube::Object& by_image = vms[4];
  const kube::Object& by_annotation = vms[5];
  const kube::Object& no_tools = vms[0];
  const kube::Object& no_ip = vms[1];
  EditStatus(off.Name(), [](kube::Object& vm) { vm.Set({"status", "powerState"}, "poweredOff"); });
  Patch(kVms, by_image.Name(),
        {{"spec", {{"imageName", "windows-2022-v1.31.1---corvane.1-pelmo.1"}}}});
  Patch(kVms, by_annotation.Name(), {{"spec", {{"imageName", "no-such-image"}}}});
  // The VM's first owner reference names the infrastructure machine that receives the OS
  // annotation.
  const std::string owner = by_annotation.json()["metadata"]["ownerReferences"][0]["name"];
  Patch(kFenrowMachines, owner,
        {{"metadata",
          {{"annotations",
            {{"run.quenor.corvane.com/resolve-os-image", "os-name=windows,os-version=2022"}}}}}});
  EditStatus(no_tools.Name(), [](kube::Object& vm) {
    for (auto& c : vm.json()["status"]["conditions"]) {
      if (c["type"] == "VirtualMachineToolsRunning") c["status"] = "False";
    }
  });
  EditStatus(no_ip.Name(), [](kube::Object& vm) { vm.json()["status"].erase("vmIp"); });

  auto info = kube_->GetClusterInfo("demo-running", "demo");
  ASSERT_TRUE(info.ok()) << info.error().message();
  const std::string off_id = off.GetString({"status", "uniqueID"});
  // The powered-off VM is missing from the ID list and from every map, so one fewer ID is found.
  EXPECT_EQ(info->VmIdList.size(), vms.size() - 1);
  EXPECT_EQ(std::count(info->VmIdList.begin(), info->VmIdList.end(), off_id), 0);
  EXPECT_EQ(info->VmHostNameMap.count(off_id), 0u);
  EXPECT_EQ(info->VmType.count(off_id), 0u);
  EXPECT_EQ(info->VmType.at(by_image.GetString({"status", "uniqueID"})), bundle::kWindowsVm);
  EXPECT_EQ(info->VmType.at(by_annotation.GetString({"status", "uniqueID"})), bundle::kWindowsVm);
  // A missing IP does not drop the VM: it stays Linux and gets an empty address.
  EXPECT_EQ(info->VmType.at(no_ip.GetString({"status", "uniqueID"})), bundle::kLinuxVm);
  EXPECT_EQ(info->VmIPMap.at(no_ip.GetString({"status", "uniqueID"})), "");
  // The node whose tools do not run comes last, the others by name.
  EXPECT_EQ(info->VmIdList.back(), no_tools.GetString({"status", "uniqueID"}));
  std::vector<std::string> names;
  // Every ID but the last must be in host-name order.
  for (size_t i = 0; i + 1 < info->VmIdList.size(); ++i) {
    names.push_back(info->VmHostNameMap.at(info->VmIdList[i]));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(BundleSimTest, DiscoveryRefusals) {
  // Removing uniqueID from one VM makes discovery fail with that VM's name in the message. The
  // first two cases only need the validity check to fail.
  const kube::Object broken = VmsOf("demo-updating").front();
  EditStatus(broken.Name(), [](kube::Object& vm) { vm.json()["status"].erase("uniqueID"); });
  struct Case {
    std::string cluster, ns, want;
    bool validate;
  };
  const Case cases[] = {
      {"nope", "demo", "cluster nope not found in namespace demo", true},
      {"wc-0001", "elsewhere", "cluster wc-0001 not found in namespace elsewhere", true},
      {"demo-updating", "demo",
       "unable to get VM ID for cluster node " + broken.Name() + ": uniqueID field not found",
       false},
  };
  for (const Case& c : cases) {
    // GetClusterInfo's error is wrapped in a Status so that every case is checked the same way.
    common::Status st = c.validate ? kube_->IsConfigValid(c.cluster, c.ns)
                                   : common::Status(kube_->GetClusterInfo(c.cluster, c.ns).error());
    ASSERT_FALSE(st.ok()) << c.cluster;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST_F(BundleSimTest, OnlyTheServiceAccountClientNeedsTheNodePassword) {
  // With the password secret deleted, the client built directly from a rest config fails on that
  // secret. The kubeconfig client still returns the other data with an empty password.
  ASSERT_TRUE(
      kube_->Client->dynamic().Delete(kSecrets, "demo", "demo-create-stalled-ssh-password").ok());
  auto file = kube::LoadKubeconfig(kubeconfig_);
  ASSERT_TRUE(file.ok());
  auto config = kube::RestConfigFromKubeconfig(*file);
  ASSERT_TRUE(config.ok());
  auto in_cluster = bundle::NewClientFromConfig(*config);
  ASSERT_TRUE(in_cluster.ok()) << in_cluster.error().message();
  auto refused = (*in_cluster)->GetClusterInfo("demo-create-stalled", "demo");
  ASSERT_FALSE(refused.ok());
  // Only the start of the message is compared, since the cause at its end comes from the server.
  EXPECT_EQ(refused.error().message().rfind(
                "unable to get cluster node ssh password: cannot access secret "
                "demo-create-stalled-ssh-password in namespace demo: ",
                0),
            0u)
      << refused.error().message();

  auto info = kube_->GetClusterInfo("demo-create-stalled", "demo");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->ClusterSshPassword, "");
  EXPECT_FALSE(info->ClusterSshPrivateKey.empty());
  EXPECT_FALSE(info->VmIdList.empty());

  // A missing rest config is refused outright.
  auto nil = bundle::NewClientFromConfig(std::nullopt);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().message(), "rest config cannot be nil");
}

TEST_F(BundleSimTest, AccountLifeCycleGrantsExactlyGuestOperations) {
  // Creates the account, finds it in the directory, uses it for guest operations, then removes it.
  // The final directory must equal the snapshot taken first.
  const json before = Directory();
  Account a;
  ASSERT_NO_FATAL_FAILURE(CreateAccount("wc-0001", &a));
  const bundle::BundlerCfg& cfg = a.cfg;
  const std::string& user = a.user;
  const bundle::TemporaryAccount* account = &a.created;
  // The temporary account gets its own password, not the administrator's.
  EXPECT_NE(account->Password, cfg.Password);

  const json during = Directory();
  const std::string principal = user + "@corvane.local";
  bool role_found = false, permission_found = false, member = false, user_found = false;
  for (const json& u : during["users"]) {
    if (u["principal"] != principal) continue;
    user_found = true;
    EXPECT_EQ(u["details"]["firstName"], "Corvane Kuberentes Service");
    EXPECT_EQ(u["details"]["lastName"], "Support Bundler");
    EXPECT_EQ(u["details"]["emailAddress"], "");
  }
  for (const json& r : during["roles"]) {
    if (r["name"] != a.role) continue;
    role_found = true;
    EXPECT_EQ(r["roleId"], account->RoleID);
    // The role must hold every guest-operation privilege and nothing outside the guest-operation
    // and System prefixes.
    std::set<std::string> privileges(r["privileges"].begin(), r["privileges"].end());
    for (const std::string& p : bundle::kGuestOpsPrivileges) EXPECT_EQ(privileges.count(p), 1u);
    for (const std::string& p : privileges) {
      EXPECT_TRUE(p.rfind("VirtualMachine.GuestOperations.", 0) == 0 || p.rfind("System.", 0) == 0)
          << p;
    }
  }
  // The permission belongs to the user rather than a group, propagates down, and sits on a folder.
  for (const json& p : during["permissions"]) {
    if (p["principal"] != principal) continue;
    permission_found = true;
    EXPECT_EQ(p["roleId"], account->RoleID);
    EXPECT_EQ(p["group"], false);
    EXPECT_EQ(p["propagate"], true);
    EXPECT_EQ(p["entity"]["type"], "Folder");
  }
  for (const json& g : during["groups"]) {
    if (g["name"] != "ServiceProviderUsers") continue;
    // Group membership is listed by the bare user name, without the domain.
    for (const json& m : g["members"]) member |= m == user;
  }
  // All four must be found; the dump shows the whole directory when one is missing.
  EXPECT_TRUE(user_found && role_found && permission_found && member) << during.dump(2);

  // The run's session as the temporary user: guest operations pass the server's checks (the
  // guest side answers that it has no agent yet); a user without the role is refused.
  auto info = kube_->GetClusterInfo("wc-0001", "demo");
  ASSERT_TRUE(info.ok());
  const std::string vm_id = info->VmIdList.front();
  {
    auto vim = bundle::createVimClient(principal, account->Password, bundle::NewVimClient, cfg);
    ASSERT_TRUE(vim.ok()) << vim.error().message();
    // With the right guest password the server's checks pass and only the missing guest agent
    // fails. A wrong password and an unknown VM fail earlier, each with its own fault.
    EXPECT_EQ(StartProgramFault(**vim, vm_id, info->ClusterSshPassword),
              "GuestOperationsUnavailable");
    EXPECT_EQ(StartProgramFault(**vim, vm_id, "wrong"), "InvalidGuestLogin");
    EXPECT_EQ(StartProgramFault(**vim, "vm-unknown", info->ClusterSshPassword),
              "ManagedObjectNotFound");
  }
  {
    // A second user with a permission on the root folder but without the guest-operations role
    // gets NoPermission. That user and permission are removed afterwards so the final directory
    // comparison still holds.
    auto sso = bundle::GetSsoClient(cfg);
    ASSERT_TRUE(sso.ok()) << sso.error().message();
    auto other = sso->Sso->CreateLocalPersonUser("reader", {}, "Rd-3xample!pw");
    ASSERT_TRUE(other.ok()) << other.error().message();
    dravik::Client& admin = sso->Vim->client();
    dravik::Permission read{admin.Content().root_folder, "reader@corvane.local", false, -2, true};
    ASSERT_TRUE(admin.SetEntityPermissions(admin.Content().root_folder, {read}).ok());
    auto reader = bundle::NewVimClient(cfg.DkIP, "reader@corvane.local", "Rd-3xample!pw", false,
                                       cfg.CAFilePath);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(StartProgramFault(**reader, vm_id, info->ClusterSshPassword), "NoPermission");
    ASSERT_TRUE(
        admin.RemoveEntityPermission(admin.Content().root_folder, "reader@corvane.local", false)
            .ok());
    ASSERT_TRUE(sso->Sso->DeleteLocalPrincipal("reader").ok());
  }

  // After removal the directory equals the first snapshot again.
  ASSERT_TRUE(bundle::removeUserAccount(cfg, user, account->RoleID).ok());
  EXPECT_EQ(Directory(), before);
  // The account is gone for good: its password no longer opens a session.
  auto gone = bundle::createVimClient(principal, account->Password, bundle::NewVimClient, cfg);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(dravik::FaultType(gone.error()), "InvalidLogin");
}

TEST_F(BundleSimTest, LeftBehindAccountAnsweredNoThenYes) {
  // A second CreateUserAccount for names already held writes the prompt. Given the input "maybe
  // no", it keeps the account and role. Given "yes", it deletes both but still fails with the same
  // interrupted message, so the collection has to be started again.
  const json before = Directory();
  Account a;
  ASSERT_NO_FATAL_FAILURE(CreateAccount("demo-running", &a));
  const bundle::BundlerCfg& cfg = a.cfg;
  const std::string &user = a.user, &role = a.role;
  const json held = Directory();
  const std::string interrupted =
      "the bundle collection was interrupted due to the presence of user account '" + user +
      "' and role '" + role +
      "'. Please ensure both the user account and role are deleted and then re-execute the process";

  std::istringstream no("maybe no");
  std::ostringstream asked;
  auto second = bundle::CreateUserAccount(cfg, user, role, no, asked);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), interrupted);
  EXPECT_EQ(asked.str(),
            "Do you want to delete the user account (yes/no)? If No is typed, the CLI will simply "
            "exit: Enter Valid Input (yes/no): ");
  EXPECT_EQ(Directory(), held);

  std::istringstream yes("yes");
  std::ostringstream asked_again;
  auto third = bundle::CreateUserAccount(cfg, user, role, yes, asked_again);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(), interrupted);
  EXPECT_EQ(Directory(), before);
}

TEST_F(BundleSimTest, RemovalGoesOnWhenThePermissionWasRemovedByHand) {
  // Removal still succeeds, and leaves the directory as it was, when the user's permission was
  // already removed on the server.
  const json before = Directory();
  Account a;
  ASSERT_NO_FATAL_FAILURE(CreateAccount("demo-legacy", &a));
  {
    auto sso = bundle::GetSsoClient(a.cfg);
    ASSERT_TRUE(sso.ok());
    dravik::Client& admin = sso->Vim->client();
    ASSERT_TRUE(
        admin.RemoveEntityPermission(admin.Content().root_folder, a.user + "@corvane.local", false)
            .ok());
  }
  ASSERT_TRUE(bundle::removeUserAccount(a.cfg, a.user, a.created.RoleID).ok());
  EXPECT_EQ(Directory(), before);
}

TEST_F(BundleSimTest, GrantingFailureLeavesTheAccountForTheNextRunToFind) {
  // A one-time NoPermission fault on granting makes creation fail after the user and role exist,
  // so the directory differs. The next call finds them, is answered yes, deletes them and fails
  // with the interrupted message.
  const json before = Directory();
  bundle::BundlerCfg cfg = Cfg("demo-creating");
  auto [user, role] = bundle::buildUserAndRoleName(cfg);
  InjectFault("SetEntityPermissions", "NoPermission", 1);
  std::istringstream in;
  std::ostringstream out;
  auto failed = bundle::CreateUserAccount(cfg, user, role, in, out);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Permission to perform this operation was denied.");
  EXPECT_EQ(dravik::FaultType(failed.error()), "NoPermission");
  EXPECT_EQ(out.str(), "Error while granting permissions\n");
  EXPECT_NE(Directory(), before);

  std::istringstream yes("yes");
  auto next = bundle::CreateUserAccount(cfg, user, role, yes, out);
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().message().find("interrupted due to the presence of user account"),
            std::string::npos);
  EXPECT_EQ(Directory(), before);
}

TEST_F(BundleSimTest, FaultsKeepTheirTypeAndTheServersMessage) {
  // For each fault type, two injected failures come back with the fault's type and the server's
  // message unchanged. The third call gets the simulator's normal answer, which shows the count of
  // two was used up.
  bundle::BundlerCfg cfg = Cfg("wc-0001");
  auto vim = bundle::NewVimClient(cfg.DkIP, cfg.User, cfg.Password, false, cfg.CAFilePath);
  ASSERT_TRUE(vim.ok()) << vim.error().message();
  auto info = kube_->GetClusterInfo("wc-0001", "demo");
  ASSERT_TRUE(info.ok());
  struct Case {
    std::string fault, message;
  };
  const Case cases[] = {
      {"TaskInProgress", "The object is busy completing another operation."},
      {"InvalidState", "The operation is not allowed in the current state."},
      {"HostCommunication",
       "Unable to communicate with the remote host, since it is disconnected."},
  };
  for (const Case& c : cases) {
    InjectFault("StartProgramInGuest", c.fault, 2);
    auto processes = (*vim)->GetGuestOperationsManager(info->VmIdList.front())->GetProcessManager();
    ASSERT_TRUE(processes.ok());
    for (int i = 0; i < 2; ++i) {
      auto pid = (*processes)->StartProgram({kNodeUser, info->ClusterSshPassword}, {"/bin/true"});
      ASSERT_FALSE(pid.ok());
      EXPECT_EQ(dravik::FaultType(pid.error()), c.fault);
      EXPECT_EQ(pid.error().message(), c.message);
    }
    auto after = (*processes)->StartProgram({kNodeUser, info->ClusterSshPassword}, {"/bin/true"});
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(dravik::FaultType(after.error()), "GuestOperationsUnavailable") << c.fault;
  }
}

// A port on loopback that nothing listens on.
int ClosedPort() {
  // Binds port 0 so the kernel picks a free loopback port, reads which one was chosen, then closes
  // the socket so nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(BundleSimTest, SessionFailuresGiveTheWrappedTextAndLeaveNothingBehind) {
  // Each case breaks one part of the session: the password, the host, the CA or the CA file. The
  // error must start with the fixed client-creation text, contain the cause, not contain the
  // password used, and leave the directory unchanged.
  const json before = Directory();
  const std::string foreign_ca = sim_.dir() + "/foreign-ca.crt";
  // A throwaway self-signed certificate from openssl that did not sign the simulator's
  // certificate, so verification against it fails.
  e2e::RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=foreign -keyout " +
      sim_.dir() + "/foreign.key -out " + foreign_ca);
  struct Case {
    std::string what, host, password, ca, cause;
  };
  // Connecting to this port is refused, which gives the "no server" case its cause.
  const std::string closed = fmt::format("127.0.0.1:{}", ClosedPort());
  const Case cases[] = {
      {"bad password", base_.DkIP, "wrong", base_.CAFilePath,
       "Cannot complete login due to an incorrect user name or password."},
      {"no server", closed, base_.Password, base_.CAFilePath, "connection refused"},
      {"foreign CA", base_.DkIP, base_.Password, foreign_ca,
       "tls: failed to verify the server certificate"},
      {"missing CA file", base_.DkIP, base_.Password, sim_.dir() + "/none.crt",
       "failed to set root CA " + sim_.dir() + "/none.crt: "},
  };
  for (const Case& c : cases) {
    bundle::BundlerCfg cfg = Cfg("demo-deleting");
    cfg.DkIP = c.host;
    cfg.Password = c.password;
    cfg.CAFilePath = c.ca;
    auto [user, role] = bundle::buildUserAndRoleName(cfg);
    std::istringstream in;
    std::ostringstream out;
    auto account = bundle::CreateUserAccount(cfg, user, role, in, out);
    ASSERT_FALSE(account.ok()) << c.what;
    const std::string prefix = fmt::format(
        "unable to create Tavro client with dkIp: {}, dkUname: {}, insecureFlag: false cacert :{}. "
        "Error: ",
        c.host, cfg.User, c.ca);
    const std::string& text = account.error().message();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << c.what << ": " << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(text.find(c.password), std::string::npos) << c.what << ": the password shows";
    EXPECT_EQ(Directory(), before) << c.what;
  }
}

TEST_F(BundleSimTest, AnEndedSessionIsRefused) {
  bundle::BundlerCfg cfg = Cfg("wc-0001");
  auto vim = bundle::NewVimClient(cfg.DkIP, cfg.User, cfg.Password, false, cfg.CAFilePath);
  ASSERT_TRUE(vim.ok()) << vim.error().message();
  // The first call proves the session works before the server forgets it.
  ASSERT_TRUE((*vim)->client().CurrentTime().ok());
  // Deleting every session on the server ends the client's session without the client noticing, so
  // its next call must fail as not authenticated.
  ASSERT_TRUE(Admin("DELETE", "/sim/sessions").ok());
  auto roles = (*vim)->client().RoleList();
  ASSERT_FALSE(roles.ok());
  EXPECT_EQ(dravik::FaultType(roles.error()), "NotAuthenticated");
  EXPECT_EQ(roles.error().message(), "The session is not authenticated.");
}

TEST_F(BundleSimTest, TheSystemStoreDoesNotTrustTheSimulatorUnlessInsecure) {
  // With an empty CA path the client uses the system trust store, which rejects the simulator's
  // certificate. The insecure flag skips verification, and the session then works.
  auto system_store = bundle::NewVimClient(base_.DkIP, base_.User, base_.Password, false, "");
  ASSERT_FALSE(system_store.ok());
  EXPECT_NE(system_store.error().message().find("failed to verify the server certificate"),
            std::string::npos)
      << system_store.error().message();
  auto insecure = bundle::NewVimClient(base_.DkIP, base_.User, base_.Password, true, "");
  ASSERT_TRUE(insecure.ok()) << insecure.error().message();
  EXPECT_TRUE((*insecure)->client().CurrentTime().ok());
}

}  // namespace
