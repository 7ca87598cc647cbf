// The node-pool file of `node-pool set`: every key of the record read with its type, and the
// files that are refused with the key that is wrong.
#include "ops/node_pool_file.h"

#include "gtest/gtest.h"

namespace ops::node_pool_file_test {

// Decodes one record that sets every key, then checks each value lands in its field with its type:
// integers, string maps, string lists, raw JSON for taints and mkr, and a duration.
TEST(DecodeNodePoolTest, EveryKey) {
  common::Result<NodePool> got = DecodeNodePool(R"(
name: np-gpu
replicas: 2
az: zone-b
nodeMachineType: best-effort-large
workerClass: node-pool
labels: {workload: gpu, team: "7"}
fenrow:
  cloneMode: linkedClone
  datacenter: /dc0
  datastore: /dc0/datastore/ds1
  storagePolicyName: gold
  folder: /dc0/vm
  network: /dc0/network/n1
  nameservers: [10.0.0.53, 10.0.0.54]
  pelmoIPFamily: ipv4
  resourcePool: /dc0/host/c0/Resources
  dkIP: dk.local
  template: ubuntu-tmpl
  memoryMiB: 8589934592
  diskGiB: 80
  numCPUs: 8
  numCoresPerSocket: 2
taints:
- {key: dedicated, value: gpu, effect: NoSchedule}
- {key: spot, effect: PreferNoSchedule, timeAdded: "2024-01-01T00:00:00Z"}
vmClass: best-effort-large
storageClass: fast
krResolver: os-name=ubuntu
volumes:
- {name: scratch, mountPath: /scratch, capacity: {storage: 50Gi}, storageClass: fast}
- {name: logs, mountPath: /logs, capacity: {storage: 1073741824}}
mkr: {reference: {name: v1.30.5---corvane.1-pelmo.1}}
nodeDrainTimeout: 1h30m
baseMachineDeployment: np-1
)");
  ASSERT_TRUE(got.ok()) << got.error().message();
  const NodePool& p = *got;
  EXPECT_EQ(p.Name, "np-gpu");
  EXPECT_EQ(p.Replicas, 2);
  EXPECT_EQ(p.AZ, "zone-b");
  EXPECT_EQ(p.NodeMachineType, "best-effort-large");
  EXPECT_EQ(p.WorkerClass, "node-pool");
  // The quoted "7" decodes as the string "7". The expected map lists its keys in a different order
  // from the file, so the check does not depend on the order in the file.
  EXPECT_EQ(p.Labels, (kube::StringMap{{"team", "7"}, {"workload", "gpu"}}));
  EXPECT_EQ(p.Fenrow.CloneMode, "linkedClone");
  EXPECT_EQ(p.Fenrow.Datacenter, "/dc0");
  EXPECT_EQ(p.Fenrow.Datastore, "/dc0/datastore/ds1");
  EXPECT_EQ(p.Fenrow.StoragePolicyName, "gold");
  EXPECT_EQ(p.Fenrow.Folder, "/dc0/vm");
  EXPECT_EQ(p.Fenrow.Network, "/dc0/network/n1");
  EXPECT_EQ(p.Fenrow.Nameservers, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
  EXPECT_EQ(p.Fenrow.PELMOIPFamily, "ipv4");
  EXPECT_EQ(p.Fenrow.ResourcePool, "/dc0/host/c0/Resources");
  EXPECT_EQ(p.Fenrow.DKIP, "dk.local");
  EXPECT_EQ(p.Fenrow.Template, "ubuntu-tmpl");
  // 8589934592 is above 2^32 (4294967296), so memoryMiB holds 64 bits. diskGiB, by contrast,
  // refuses 4294967296 in RefusedFiles.
  EXPECT_EQ(p.Fenrow.MemoryMiB, int64_t{8589934592});
  EXPECT_EQ(p.Fenrow.DiskGiB, 80);
  EXPECT_EQ(p.Fenrow.NumCPUs, 8);
  EXPECT_EQ(p.Fenrow.NumCoresPerSocket, 2);
  ASSERT_TRUE(p.Taints);
  // Taints stay as JSON, so the timeAdded string passes through unchanged.
  EXPECT_EQ(*p.Taints, kube::Json::parse(R"([
      {"key": "dedicated", "value": "gpu", "effect": "NoSchedule"},
      {"key": "spot", "effect": "PreferNoSchedule", "timeAdded": "2024-01-01T00:00:00Z"}])"));
  EXPECT_EQ(p.VMClass, "best-effort-large");
  EXPECT_EQ(p.StorageClass, "fast");
  EXPECT_EQ(p.KRResolver, "os-name=ubuntu");
  ASSERT_TRUE(p.Volumes);
  ASSERT_EQ(p.Volumes->size(), 2u);
  EXPECT_EQ((*p.Volumes)[0].Name, "scratch");
  EXPECT_EQ((*p.Volumes)[0].MountPath, "/scratch");
  EXPECT_EQ((*p.Volumes)[0].Capacity, (kube::StringMap{{"storage", "50Gi"}}));
  EXPECT_EQ((*p.Volumes)[0].StorageClass, "fast");
  // A bare integer capacity is kept as the string "1073741824", not as a number.
  EXPECT_EQ((*p.Volumes)[1].Capacity, (kube::StringMap{{"storage", "1073741824"}}));
  // MKR holds only the object under reference, not the whole mkr mapping.
  EXPECT_EQ(p.MKR, kube::Json({{"name", "v1.30.5---corvane.1-pelmo.1"}}));
  // "1h30m" parses as 60 + 30 = 90 minutes.
  EXPECT_EQ(p.NodeDrainTimeout, std::chrono::minutes(90));
  EXPECT_EQ(p.BaseMachineDeployment, "np-1");
}

TEST(DecodeNodePoolTest, AbsentAndEmptyAreDifferent) {
  common::Result<NodePool> bare = DecodeNodePool("name: np\nlabels:\ntaints: null\n");
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  // "labels:" with no value and "taints: null" both read as absent, the same as keys that are
  // never written.
  EXPECT_FALSE(bare->Replicas);
  EXPECT_FALSE(bare->Labels);
  EXPECT_FALSE(bare->Taints);
  EXPECT_FALSE(bare->Volumes);
  common::Result<NodePool> empty =
      DecodeNodePool("name: np\nreplicas: 0\nlabels: {}\ntaints: []\n");
  ASSERT_TRUE(empty.ok());
  // An explicit zero and explicit empty collections are present values, distinct from the absent
  // ones above.
  EXPECT_EQ(empty->Replicas, 0);
  EXPECT_EQ(empty->Labels, kube::StringMap{});
  EXPECT_EQ(empty->Taints, kube::Json::array());
}

TEST(DecodeNodePoolTest, RefusedFiles) {
  struct Case {
    std::string yaml, want;
  };
  // Each message names the full key path, with list indexes in brackets, such as
  // "taints[0].operator". 2147483648 is 2^31, one above the largest signed 32-bit value, so
  // replicas refuses it. diskGiB refuses 2^32. A negative value gets its own message instead of a
  // range error.
  const std::vector<Case> cases = {
      {"", "the file holds no node pool"},
      {"# nothing\n", "the file holds no node pool"},
      {"- name: np\n", "the node pool: expected a mapping, found a list"},
      {"replicas: 2\n", "missing required key \"name\""},
      {"name: \"\"\n", "missing required key \"name\""},
      {"name: np\nreplica: 2\n", "unknown key \"replica\""},
      {"name: np\nfenrow: {cpus: 4}\n", "unknown key \"fenrow.cpus\""},
      {"name: np\ntaints: [{key: a, effect: NoSchedule, operator: Exists}]\n",
       "unknown key \"taints[0].operator\""},
      {"name: np\nvolumes: [{name: v, mountPath: /v, size: 1Gi, capacity: {storage: 1Gi}}]\n",
       "unknown key \"volumes[0].size\""},
      {"name: np\nmkr: {name: v1}\n", "unknown key \"mkr.name\""},
      {"name: 7\n", "name: expected a string, found a number"},
      {"name: np\nreplicas: two\n", "replicas: expected an integer, found a string"},
      {"name: np\nreplicas: 2.5\n", "replicas: expected an integer, found a number"},
      {"name: np\nreplicas: -1\n", "replicas: -1 is negative"},
      {"name: np\nreplicas: 2147483648\n", "replicas: 2147483648 is out of range for 32 bits"},
      {"name: np\nfenrow: {diskGiB: 4294967296}\n",
       "fenrow.diskGiB: 4294967296 is out of range for 32 bits"},
      {"name: np\nlabels: {tier: 1}\n", "labels.tier: expected a string, found a number"},
      {"name: np\nlabels: [a]\n", "labels: expected a mapping, found a list"},
      {"name: np\nfenrow: {nameservers: [1, 2]}\n",
       "fenrow.nameservers[0]: expected a string, found a number"},
      {"name: np\ntaints: {key: a}\n", "taints: expected a list, found a mapping"},
      {"name: np\nvolumes: [{name: v, mountPath: /v}]\n",
       "volumes[0]: missing required key \"capacity.storage\""},
      {"name: np\nvolumes: [{name: v, capacity: {storage: lots}}]\n",
       "volumes[0].capacity.storage: \"lots\" is not a quantity"},
      {"name: np\nnodeDrainTimeout: 5 minutes\n",
       "nodeDrainTimeout: time: unknown unit \" minutes\" in duration \"5 minutes\""},
      {"name: np\nnodeDrainTimeout: 300\n", "nodeDrainTimeout: expected a string, found a number"},
      {"name: [np\n", "yaml: line 2: end of sequence flow not found"},
  };
  // Every case must fail, and its message must match exactly, with no prefix added.
  for (const Case& c : cases) {
    common::Result<NodePool> got = DecodeNodePool(c.yaml);
    ASSERT_FALSE(got.ok()) << c.yaml;
    EXPECT_EQ(got.error().message(), c.want) << c.yaml;
  }
}

}  // namespace ops::node_pool_file_test
