// Copies of a converged cluster for seeding many clusters at once. A template cluster, made
// by the controllers, is read once: every object labelled with its name (and the Cluster), and
// its workload cluster's objects. A copy replaces the cluster's name, every UID (so owner
// references follow), the virtual machines' identities and addresses derived from their UIDs,
// the node secrets, and the resourceVersions, and imports the objects as they are. Because the
// controllers name a cluster's parts after the cluster and its topology only, a copy is what
// the controllers would have made for a cluster of that name: they find nothing to do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "sim/api/certs.h"
#include "sim/api/clusters.h"

namespace sim::seed {

class ClusterTemplate {
 public:
  // Reads the cluster `name` in `ns` of `source` (it must exist, with its workload cluster).
  static common::Result<ClusterTemplate> Read(api::ClusterSet& source, const std::string& ns,
                                              const std::string& name);
  // Adds a copy named `name` to `target` (which has the template's namespace and platform
  // objects). The target's controllers must not run meanwhile.
  common::Status CopyInto(api::ClusterSet& target, const std::string& name,
                          const api::CertKey& ca) const;
  size_t object_count() const;

  struct Piece;  // a literal run of text or a token's place
  struct Object {
    std::string storage_key;
    std::string ns;
    std::string name;
    api::Labels labels;
    std::vector<Piece> body;
  };
  enum class TokenKind {
    kName,
    kUid,
    kVmUniqueId,
    kVmBios,
    kVmInstance,
    kVmIp,
    kEndpoint,
    kPassword,
    kPrivateKey,
    kResourceVersion
  };
  struct Token {
    TokenKind kind;
    std::string text;    // as it appears in the template
    int uid_index = -1;  // for values derived from an object's UID: that object's UID token
  };

 private:
  std::string ns_;
  std::string name_;
  std::string server_version_;
  std::vector<Token> tokens_;
  std::vector<Object> management_;
  std::vector<Object> workload_;
};

struct ClusterTemplate::Piece {
  std::string text;  // literal, when token < 0
  int token = -1;
};

}  // namespace sim::seed
