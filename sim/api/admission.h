// Admission as the platform's webhooks do it: the defaults they fill in and the rules they check,
// on the storage form of an object after its schema check and before it is stored. They run for
// creates and updates of an object, not for writes of its status (the webhooks are not
// registered for it). A refusal reads as the API server words a webhook's denial:
//   admission webhook "<webhook>" denied the request: <Kind> "<name>" is invalid: <field>: ...
// with reason Invalid (422) and the field causes.
//
// The rules, by kind (admission_capi.cc, admission_platform.cc):
//   Cluster              topology version a semantic version in "+" form (not the object-name
//                        form with "---"), never lower, at most one minor version up; topology
//                        neither added to nor removed from an existing Cluster; references
//                        immutable once set; variables as the ClusterClass defines them (when
//                        it exists; a warning otherwise)
//   MachineDeployment,   replicas defaulted (1, or the previous count); the cluster-name label
//   MachineSet           and selector defaulted; selector matching the template's labels;
//                        clusterName immutable; versions semantic
//   Machine              clusterName immutable; bootstrap configRef or dataSecretName
//   MachineHealthCheck   clusterName immutable; a selector; node startup timeout 0 or >= 30s;
//                        remediation threshold a count or a percentage
//   KubeadmControlPlane  replicas defaulted to 1, greater than 0 and odd (stacked etcd);
//                        version semantic, at most one minor version up
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/resource.h"

namespace sim::api {

struct AdmissionRequest {
  const ResourceType& type;             // the storage version
  const nlohmann::json* old = nullptr;  // the stored object on update, null on create
  // Another stored object (storage form) by group, plural, namespace and name, or nullopt.
  std::function<std::optional<nlohmann::json>(const std::string& group, const std::string& plural,
                                              const std::string& ns, const std::string& name)>
      lookup;
};

// Fills in defaults and checks the rules of `obj`'s kind; warnings are added to `warnings`.
common::Status Admit(const AdmissionRequest& req, nlohmann::json& obj,
                     std::vector<std::string>* warnings);

}  // namespace sim::api
