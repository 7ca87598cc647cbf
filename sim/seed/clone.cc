/*
 * Captures an existing cluster as a template and stamps out copies of it. Read gathers the named
 * cluster's management objects and every object of its workload cluster, collects tokens (the
 * name, UIDs, VM and endpoint values derived from UIDs, SSH secrets) and cuts each stored body
 * into literal text and token places. CopyInto picks fresh values for the tokens, recomputes the
 * derived ones from the new UIDs, rebuilds each body and imports it with new resourceVersions.
 * Read must succeed first; the template is then only read and can be copied many times.
 */
#include "sim/seed/clone.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/base64.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "nlohmann/json.hpp"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/controllers/kinds.h"
#include "sim/controllers/util.h"

namespace sim::seed {

using nlohmann::json;
namespace kinds = controllers::kinds;

namespace {

// One stored object: its key, the exact stored text that tokens are searched in, and the parsed
// form used to read its fields.
struct Raw {
  std::string storage_key;
  std::string body;
  json doc;
};

// Every object of a store, as stored.
std::vector<Raw> AllObjects(api::Store& store) {
  std::vector<Raw> out;
  api::ForEachStoredObject(store, [&](const std::string& storage_key, const std::string& body) {
    // Parsed without exceptions; a body that is not valid JSON is left out of the template.
    json doc = json::parse(body, nullptr, false);
    if (!doc.is_discarded()) out.push_back({storage_key, body, std::move(doc)});
  });
  return out;
}

common::Result<std::string> NewUid() {
  auto hex = api::RandomHex(16);
  if (!hex.ok()) return hex.error();
  std::string h = *hex;
  // Forces the version-4 UUID layout: position 12 becomes 4, and position 16 keeps its low two
  // bits mapped into 8, 9, a or b. With 32 hex digits the result is grouped 8-4-4-4-12.
  h[12] = '4';
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace

size_t ClusterTemplate::object_count() const { return management_.size() + workload_.size(); }

common::Result<ClusterTemplate> ClusterTemplate::Read(api::ClusterSet& source,
                                                      const std::string& ns,
                                                      const std::string& name) {
  auto workload = source.Workload(ns, name);
  if (!workload) {
    return common::Error(fmt::format("template cluster {}/{} has no workload cluster", ns, name));
  }
  ClusterTemplate t;
  t.ns_ = ns;
  t.name_ = name;
  t.server_version_ = workload->ServerVersion();
  std::vector<Raw> mgmt, wl;
  for (Raw& r : AllObjects(source.Management()->store())) {
    const json& meta = api::Field(r.doc, "metadata");
    // Only objects in the template's namespace count, and of those only ones labelled with the
    // cluster name plus the Cluster object of that name.
    if (api::FieldString(meta, "namespace") != ns) continue;
    bool labelled = api::FieldString(api::Field(meta, "labels"), model::kClusterNameLabel) == name;
    bool is_cluster =
        r.storage_key == kinds::kCluster.StorageKey() && api::FieldString(meta, "name") == name;
    if (labelled || is_cluster) mgmt.push_back(std::move(r));
  }
  // A namespace with no matching objects is reported as not found even when the workload cluster
  // exists.
  if (mgmt.empty()) return common::Error(fmt::format("template cluster {}/{} not found", ns, name));
  // The workload cluster is taken whole, with no filter.
  wl = AllObjects(workload->store());

  // The tokens: the name, every UID, what derives from UIDs, secrets, resourceVersions.
  t.tokens_.push_back({TokenKind::kName, name});
  // UIDs of both stores become tokens, so a UID quoted in another object's body gets the same new
  // UID in every copy.
  auto add_uids = [&](const std::vector<Raw>& objs) {
    for (const Raw& r : objs) {
      std::string uid = api::MetaString(r.doc, "uid");
      if (!uid.empty()) t.tokens_.push_back({TokenKind::kUid, uid});
    }
  };
  add_uids(mgmt);
  add_uids(wl);
  // Linear search for the token of a UID; -1 when the object has no UID or it was not recorded.
  auto uid_index = [&](const std::string& uid) {
    for (size_t i = 0; i < t.tokens_.size(); ++i) {
      if (t.tokens_[i].kind == TokenKind::kUid && t.tokens_[i].text == uid)
        return static_cast<int>(i);
    }
    return -1;
  };
  for (const Raw& r : mgmt) {
    // Derived tokens keep the index of their object's UID token, so CopyInto can recompute them
    // from that object's new UID.
    int uid = uid_index(api::MetaString(r.doc, "uid"));
    const json& status = api::Field(r.doc, "status");
    if (r.storage_key == kinds::kVirtualMachine.StorageKey()) {
      auto add = [&](TokenKind kind, const std::string& value, bool quoted) {
        // Quoted values are searched with their surrounding quotes, which matches only whole JSON
        // strings; CopyInto writes quotes back around the new value.
        if (!value.empty()) t.tokens_.push_back({kind, quoted ? "\"" + value + "\"" : value, uid});
      };
      add(TokenKind::kVmUniqueId, api::FieldString(status, "uniqueID"), false);
      add(TokenKind::kVmBios, api::FieldString(status, "biosUUID"), false);
      add(TokenKind::kVmInstance, api::FieldString(status, "instanceUUID"), false);
      add(TokenKind::kVmIp, api::FieldString(status, "vmIp"), true);
    } else if (r.storage_key == kinds::kFenrowCluster.StorageKey()) {
      std::string host =
          api::FieldString(api::Field(api::Field(r.doc, "spec"), "controlPlaneEndpoint"), "host");
      if (!host.empty()) t.tokens_.push_back({TokenKind::kEndpoint, "\"" + host + "\"", uid});
    } else if (r.storage_key == kinds::kSecret.StorageKey()) {
      const json& data = api::Field(r.doc, "data");
      std::string password = api::FieldString(data, "ssh-passwordkey");
      std::string key = api::FieldString(data, "ssh-privatekey");
      // Secret data is searched as stored, so every occurrence of the old password or key text
      // becomes a token place.
      if (!password.empty()) t.tokens_.push_back({TokenKind::kPassword, password});
      if (!key.empty()) t.tokens_.push_back({TokenKind::kPrivateKey, key});
    }
  }

  // Each object's text, cut into literal runs and token places.
  auto cut = [&](const Raw& r) {
    Object o;
    o.storage_key = r.storage_key;
    o.ns = api::MetaString(r.doc, "namespace");
    o.name = api::MetaString(r.doc, "name");
    o.labels = api::LabelsOf(r.doc);
    std::vector<std::pair<size_t, std::pair<size_t, int>>> hits;  // pos -> (len, token)
    auto find_all = [&](const std::string& needle, int token) {
      // Every occurrence is recorded; matches of different tokens may overlap and are settled
      // after sorting.
      for (size_t pos = r.body.find(needle); pos != std::string::npos;
           pos = r.body.find(needle, pos + needle.size())) {
        hits.push_back({pos, {needle.size(), token}});
      }
    };
    for (size_t i = 0; i < t.tokens_.size(); ++i) find_all(t.tokens_[i].text, static_cast<int>(i));
    std::string rv = api::MetaString(r.doc, "resourceVersion");
    // -2 marks the object's own resourceVersion field, rewritten on import, while -1 marks literal
    // text.
    int rv_token = -2;  // the object's own resourceVersion
    find_all("\"resourceVersion\":\"" + rv + "\"", rv_token);
    // Sorted by position, then length: at the same position the shorter match comes first and is
    // kept, and any match starting inside a kept one is dropped.
    std::sort(hits.begin(), hits.end());
    size_t at = 0;
    for (const auto& [pos, what] : hits) {
      if (pos < at) continue;  // inside an earlier token
      // Example with name token "c1" at index 0: the body "p-c1-q" becomes literal "p-", a place
      // for token 0, and literal "-q".
      if (pos > at) o.body.push_back({r.body.substr(at, pos - at), -1});
      o.body.push_back({"", what.second});
      at = pos + what.first;
    }
    if (at < r.body.size()) o.body.push_back({r.body.substr(at), -1});
    return o;
  };
  for (const Raw& r : mgmt) t.management_.push_back(cut(r));
  for (const Raw& r : wl) t.workload_.push_back(cut(r));
  return t;
}

// Any failure to make a value returns before the workload cluster is added or anything is
// imported.
common::Status ClusterTemplate::CopyInto(api::ClusterSet& target, const std::string& name,
                                         const api::CertKey& ca) const {
  // The copy's value of every token.
  std::vector<std::string> values(tokens_.size());
  // First pass: values that depend on nothing else. Derived kinds stay empty here because they
  // need the new UIDs.
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& tok = tokens_[i];
    switch (tok.kind) {
      case TokenKind::kName:
        values[i] = name;
        break;
      case TokenKind::kUid: {
        auto uid = NewUid();
        if (!uid.ok()) return uid.error();
        values[i] = *uid;
        break;
      }
      case TokenKind::kPassword: {
        auto secret = api::RandomHex(16);
        if (!secret.ok()) return secret.error();
        // A fresh random hex string, base64-encoded as Secret data is stored.
        values[i] = common::Base64Encode(*secret);
        break;
      }
      case TokenKind::kPrivateKey: {
        // The key comes from a new client certificate signed by `ca`; only its private key is
        // kept, base64-encoded.
        auto pair = api::MakeClientCert(ca, "node-access", {});
        if (!pair.ok()) return pair.error();
        values[i] = common::Base64Encode(pair->key_pem);
        break;
      }
      default:
        break;
    }
  }
  // Second pass, which must follow the first: each derived token reads the new UID at its
  // uid_index and takes the matching field of the identity computed from it.
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& tok = tokens_[i];
    if (tok.uid_index < 0) continue;
    const std::string& uid = values[tok.uid_index];
    controllers::VmIdentity id = controllers::VmIdentityFor(uid);
    switch (tok.kind) {
      case TokenKind::kVmUniqueId:
        values[i] = id.unique_id;
        break;
      case TokenKind::kVmBios:
        values[i] = id.bios_uuid;
        break;
      case TokenKind::kVmInstance:
        values[i] = id.instance_uuid;
        break;
      case TokenKind::kVmIp:
        values[i] = "\"" + id.ip + "\"";
        break;
      case TokenKind::kEndpoint:
        values[i] = "\"" + controllers::EndpointHostFor(uid) + "\"";
        break;
      default:
        break;
    }
  }
  auto rename = [&](const std::string& text) {
    std::string out = text;
    // Searching on past the inserted text keeps a new name that contains the old one from being
    // replaced again: old "c1", new "c1x" turns "c1-a" into "c1x-a" and resumes after "c1x".
    for (size_t pos = out.find(name_); pos != std::string::npos;
         pos = out.find(name_, pos + name.size())) {
      out.replace(pos, name_.size(), name);
    }
    return out;
  };
  auto import = [&](api::Store& store, const std::vector<Object>& objects, bool kinds_change) {
    // Reserves one version per object and hands them out consecutively from the returned value,
    // each also written into the body's resourceVersion place.
    int64_t rv = store.ReserveResourceVersions(static_cast<int64_t>(objects.size()));
    for (const Object& o : objects) {
      std::string body;
      for (const Piece& p : o.body) {
        if (p.token == -1) {
          body += p.text;
        } else if (p.token == -2) {
          body += "\"resourceVersion\":\"" + std::to_string(rv) + "\"";
        } else {
          body += values[p.token];
        }
      }
      api::Labels labels = o.labels;
      // Only label values and object names are renamed here; bodies get the new name through the
      // name token.
      for (auto& [k, v] : labels) v = rename(v);
      store.Import(o.storage_key, o.ns, rename(o.name), std::move(labels), std::move(body), rv);
      ++rv;
    }
    // Called only after the workload import; the management import skips it.
    if (kinds_change) store.FinishImport();
  };
  // The new workload cluster keeps the template's namespace and server version, and must exist
  // before its store is filled.
  auto workload = target.AddEmptyWorkload(ns_, name, server_version_);
  if (!workload.ok()) return workload.error();
  import(target.Management()->store(), management_, false);
  import((*workload)->store(), workload_, true);
  return common::Ok();
}

}  // namespace sim::seed
