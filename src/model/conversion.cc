/*
 * Converts release objects between the older versions and the hub by rebuilding each one from a
 * frame of metadata and status plus the mapped spec fields. Each conversion first consumes the
 * source's conversion-data annotation and restores from it the fields the mapping cannot carry,
 * then stores the source, without metadata, in the result's annotation so the next conversion back
 * can do the same. Older versions reach each other by going to the hub and back, with
 * ConvertMostriKubernetesRelease choosing the path.
 */
#include "model/conversion.h"

#include "fmt/format.h"
#include "model/fields.h"
#include "model/groups.h"
#include "model/labels.h"

namespace model {
namespace {

using kube::Json;

constexpr char kReleaseKind[] = "MostriKubernetesRelease";
constexpr char kHub[] = "v1alpha3";
// The hub plus these are the only versions accepted, for source and target alike.
constexpr std::string_view kSpokes[] = {"v1alpha1", "v1alpha2"};
constexpr const char* kHubImageRecords[] = {"etcd", "pause", "coredns", "kube-vip"};

bool IsSpoke(std::string_view v) {
  for (std::string_view s : kSpokes) {
    if (s == v) return true;
  }
  return false;
}

// Requires the apiVersion to start with RunGroup and a slash, takes the part after the slash as
// the version, and accepts it only when it is the hub or a spoke.
common::Result<std::string> ReleaseVersionOf(const kube::Object& obj) {
  std::string api = obj.APIVersion();
  std::string prefix = std::string(RunGroup) + "/";
  // rfind from position 0 tests for a prefix only.
  if (api.rfind(prefix, 0) != 0) {
    return common::Error(fmt::format("{} is not a version of {}", api, RunGroup));
  }
  std::string version = api.substr(prefix.size());
  if (version != kHub && !IsSpoke(version)) {
    return common::Error(fmt::format("unknown {} version {}", kReleaseKind, version));
  }
  return version;
}

// The copied frame of a converted object: apiVersion, kind, metadata and status.
kube::Object Frame(const kube::Object& src, std::string_view version) {
  kube::Object dst;
  dst.SetAPIVersion(fmt::format("{}/{}", RunGroup, version));
  dst.SetKind(kReleaseKind);
  // Copied from src after UnmarshalData has removed the annotation, so the consumed conversion
  // data is not carried into the result.
  if (const Json* m = src.Find({"metadata"})) dst.Set({"metadata"}, *m);
  if (const Json* s = src.Find({"status"})) dst.Set({"status"}, *s);
  return dst;
}

// Empty text is treated as unset, so the target field is left out rather than written as empty
// text.
void SetNonEmpty(kube::Object& obj, kube::Path path, const std::string& value) {
  if (!value.empty()) obj.Set(path, value);
}

// Copies the field at path from the restored data when it is there; a value of another type
// than the field's is a decode error (null counts as absent).
common::Status Restore(const kube::Object& restored, kube::Object& dst, kube::Path path,
                       Json::value_t type) {
  const Json* v = restored.Find(path);
  if (v == nullptr || v->is_null()) return common::Ok();
  if (v->type() != type) {
    std::string name;
    // Joins the path with dots for the message, so {"spec", "osImages"} becomes spec.osImages.
    for (std::string_view step : path) name += (name.empty() ? "" : ".") + std::string(step);
    return common::Error(
        fmt::format("decoding conversion data: field {} has type {}", name, v->type_name()));
  }
  dst.Set(path, *v);
  return common::Ok();
}

common::Result<kube::Object> ToHub(kube::Object src) {
  kube::Object restored;
  // Must run before Frame: it strips the old annotation from src, whose metadata Frame then
  // copies.
  common::Result<bool> found = UnmarshalData(src, &restored);
  if (!found.ok()) return found.error();
  kube::Object dst = Frame(src, kHub);
  // spec.version is always written, as empty text when the source has none.
  dst.Set({"spec", "version"}, src.GetString({"spec", "version"}));
  SetNonEmpty(dst, {"spec", "kubernetes", "version"}, src.GetString({"spec", "kubernetesVersion"}));
  SetNonEmpty(dst, {"spec", "kubernetes", "imageRepository"},
              src.GetString({"spec", "repository"}));
  // Only when the source carried conversion data; otherwise the hub-only fields stay absent. The
  // first failing restore stops the rest, since each later step runs only while st is ok.
  if (*found) {
    common::Status st = Restore(restored, dst, {"spec", "osImages"}, Json::value_t::array);
    if (st.ok()) st = Restore(restored, dst, {"spec", "bootstrapPackages"}, Json::value_t::array);
    for (const char* record : kHubImageRecords) {
      if (st.ok())
        st = Restore(restored, dst, {"spec", "kubernetes", record}, Json::value_t::object);
    }
    if (!st.ok()) return st.error();
  }
  // Stores the source object, already without its annotation, in the result so that a later
  // FromHub can restore from it.
  common::Status st = MarshalData(src, dst);
  if (!st.ok()) return st.error();
  return dst;
}

common::Result<kube::Object> FromHub(kube::Object src, std::string_view version) {
  kube::Object restored;
  common::Result<bool> found = UnmarshalData(src, &restored);
  if (!found.ok()) return found.error();
  kube::Object dst = Frame(src, version);
  dst.Set({"spec", "version"}, src.GetString({"spec", "version"}));
  SetNonEmpty(dst, {"spec", "kubernetesVersion"}, src.GetString({"spec", "kubernetes", "version"}));
  SetNonEmpty(dst, {"spec", "repository"},
              src.GetString({"spec", "kubernetes", "imageRepository"}));
  if (*found) {
    // Restoring after the mapped fields means a value saved in the annotation overrides the value
    // just mapped from the hub.
    common::Status st = Restore(restored, dst, {"spec", "version"}, Json::value_t::string);
    if (st.ok()) st = Restore(restored, dst, {"spec", "kubernetesVersion"}, Json::value_t::string);
    if (st.ok()) st = Restore(restored, dst, {"spec", "nodeImageRef"}, Json::value_t::object);
    if (st.ok()) st = Restore(restored, dst, {"spec", "images"}, Json::value_t::array);
    if (!st.ok()) return st.error();
  }
  common::Status st = MarshalData(src, dst);
  if (!st.ok()) return st.error();
  return dst;
}

}  // namespace

// Dumping can throw, for example on text that is not valid UTF-8; that comes back as an error
// instead of an exception.
common::Status MarshalData(const kube::Object& src, kube::Object& dst, std::string_view key) {
  Json data = src.json();
  data.erase("metadata");
  std::string text;
  try {
    text = data.dump();
  } catch (const Json::exception& e) {
    return common::Error(fmt::format("encoding conversion data: {}", e.what()));
  }
  dst.SetAnnotation(std::string(key), text);
  return common::Ok();
}

common::Result<bool> UnmarshalData(kube::Object& src, kube::Object* restored,
                                   std::string_view key) {
  std::optional<std::string> data = src.Annotation(std::string(key));
  if (!data) return false;
  // Parsed without exceptions; malformed text yields a discarded value, which the next check turns
  // into an error.
  Json doc = Json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return common::Error(fmt::format("decoding conversion data: {} is not valid JSON", *data));
  }
  if (!doc.is_object()) {
    return common::Error(fmt::format("decoding conversion data: {} is not a JSON object", *data));
  }
  *restored = kube::Object(std::move(doc));
  // Removed only after both checks pass, so a decode error leaves src untouched.
  src.RemoveAnnotation(std::string(key));
  return true;
}

common::Result<kube::Object> ConvertMostriKubernetesRelease(kube::Object src,
                                                            std::string_view target_version) {
  common::Result<std::string> from = ReleaseVersionOf(src);
  if (!from.ok()) return from.error();
  if (target_version != kHub && !IsSpoke(target_version)) {
    return common::Error(fmt::format("unknown {} version {}", kReleaseKind, target_version));
  }
  // Same version: src is returned as it is, with any conversion-data annotation left in place.
  if (*from == target_version) return src;
  if (*from == kHub) return FromHub(std::move(src), target_version);
  common::Result<kube::Object> hub = ToHub(std::move(src));
  // Spoke to spoke goes through the hub, for example v1alpha1 to v1alpha2 is ToHub followed by
  // FromHub, which consumes the annotation ToHub wrote. Stops here on an error or when the hub
  // itself is the target.
  if (!hub.ok() || target_version == kHub) return hub;
  return FromHub(std::move(hub).value(), target_version);
}

}  // namespace model
