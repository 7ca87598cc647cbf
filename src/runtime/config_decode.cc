/*
 * Converts the JSON form of the YAML configuration into ClientConfig records by hand, field by
 * field. Each decoder checks its node's shape and reports a mismatch through YamlMismatch with a
 * path, such as contexts[2].clusterOpts, that grows as decoders call one another. Absent keys
 * mostly leave defaults, and text fields accept numbers and booleans in their text form. The first
 * error stops decoding and is returned.
 */
#include "runtime/config_decode.h"

#include <string>

#include "common/valuetext.h"
#include "common/yaml.h"
#include "fmt/format.h"

namespace runtime::config {
namespace {

using Json = nlohmann::json;

using common::YamlMismatch;

// Scalars read into text fields keep their text form (a YAML `name: 123` is the name "123").
common::Result<std::string> Text(const Json& v, const std::string& where) {
  // Null reads as empty text, so "name:" with no value gives "".
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean() || v.is_number()) return common::ValueText(v);
  // Any other node, such as a list or mapping, is a mismatch reported against the dotted path.
  return YamlMismatch(where, "a string", v);
}

common::Status ReadText(const Json& obj, const char* key, const std::string& where,
                        std::string* out) {
  auto it = obj.find(key);
  // An absent key leaves *out untouched, keeping whatever default it held.
  if (it == obj.end()) return common::Ok();
  common::Result<std::string> text = Text(*it, where + "." + key);
  if (!text.ok()) return text.error();
  *out = std::move(text).value();
  return common::Ok();
}

common::Status ReadStringMap(const Json& v, const std::string& where,
                             std::map<std::string, std::string>* out) {
  // Null adds nothing. Otherwise entries are written into the existing map, overwriting same-named
  // keys.
  if (v.is_null()) return common::Ok();
  if (!v.is_object()) return YamlMismatch(where, "a mapping", v);
  for (auto it = v.begin(); it != v.end(); ++it) {
    common::Result<std::string> text = Text(it.value(), where + "." + it.key());
    if (!text.ok()) return text.error();
    (*out)[it.key()] = std::move(text).value();
  }
  return common::Ok();
}

common::Result<ClusterServer> DecodeClusterServer(const Json& v, const std::string& where) {
  if (!v.is_object()) return YamlMismatch(where, "a mapping", v);
  ClusterServer s;
  // Each pair names a key and the field it fills. The first field that fails aborts the whole
  // server decode.
  for (auto [key, field] : {std::pair{"endpoint", &s.Endpoint}, std::pair{"path", &s.Path},
                            std::pair{"context", &s.Context}}) {
    common::Status st = ReadText(v, key, where, field);
    if (!st.ok()) return st.error();
  }
  return s;
}

common::Result<Context> DecodeContext(const Json& v, const std::string& where) {
  if (!v.is_object()) return YamlMismatch(where, "a mapping", v);
  Context c;
  for (auto [key, field] : {std::pair{"name", &c.Name}, std::pair{"contextType", &c.ContextType}}) {
    common::Status st = ReadText(v, key, where, field);
    if (!st.ok()) return st.error();
  }
  // globalOpts is stored as given, unchecked, and even a null value is copied.
  if (auto it = v.find("globalOpts"); it != v.end()) c.GlobalOpts = *it;
  if (auto it = v.find("clusterOpts"); it != v.end() && !it->is_null()) {
    common::Result<ClusterServer> s = DecodeClusterServer(*it, where + ".clusterOpts");
    if (!s.ok()) return s.error();
    c.ClusterOpts = std::move(s).value();
  }
  if (auto it = v.find("additionalMetadata"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return YamlMismatch(where + ".additionalMetadata", "a mapping", *it);
    c.AdditionalMetadata = *it;
  }
  return c;
}

common::Result<ClientOptions> DecodeClientOptions(const Json& v, const std::string& where) {
  if (!v.is_object()) return YamlMismatch(where, "a mapping", v);
  ClientOptions o;
  if (auto it = v.find("features"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return YamlMismatch(where + ".features", "a mapping", *it);
    FeatureMap features;
    for (auto p = it->begin(); p != it->end(); ++p) {
      // features[p.key()] creates the inner map before reading, so a feature whose value is null
      // still appears, as an empty map.
      common::Status st =
          ReadStringMap(p.value(), where + ".features." + p.key(), &features[p.key()]);
      if (!st.ok()) return st.error();
    }
    o.Features = std::move(features);
  }
  if (auto it = v.find("env"); it != v.end()) {
    common::Status st = ReadStringMap(*it, where + ".env", &o.Env);
    if (!st.ok()) return st.error();
  }
  return o;
}

common::Result<Cert> DecodeCert(const Json& v, const std::string& where) {
  if (!v.is_object()) return YamlMismatch(where, "a mapping", v);
  Cert c;
  for (auto [key, field] :
       {std::pair{"host", &c.Host}, std::pair{"caCertData", &c.CACertData},
        std::pair{"insecure", &c.Insecure}, std::pair{"skipCertVerify", &c.SkipCertVerify}}) {
    common::Status st = ReadText(v, key, where, field);
    if (!st.ok()) return st.error();
  }
  return c;
}

}  // namespace

common::Result<ClientConfig> DecodeClientConfig(const Json& doc) {
  ClientConfig cfg;
  // A null document, which is what an empty file arrives as, decodes to an empty configuration.
  if (doc.is_null()) return cfg;
  if (!doc.is_object()) return YamlMismatch("configuration", "a mapping", doc);

  if (auto it = doc.find("contexts"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return YamlMismatch("contexts", "a list", *it);
    for (size_t i = 0; i < it->size(); ++i) {
      const Json& item = (*it)[i];
      if (item.is_null()) continue;  // an empty list entry names no context
      // The index in the error path counts skipped null entries too, so contexts[2] is always the
      // third list item.
      common::Result<Context> c = DecodeContext(item, fmt::format("contexts[{}]", i));
      if (!c.ok()) return c.error();
      cfg.KnownContexts.push_back(std::move(c).value());
    }
  }
  if (auto it = doc.find("currentContext"); it != doc.end()) {
    common::Status st = ReadStringMap(*it, "currentContext", &cfg.CurrentContext);
    if (!st.ok()) return st.error();
  }
  if (auto it = doc.find("clientOptions"); it != doc.end() && !it->is_null()) {
    common::Result<ClientOptions> o = DecodeClientOptions(*it, "clientOptions");
    if (!o.ok()) return o.error();
    cfg.ClientOptions = std::move(o).value();
  }
  // The cli section is kept as raw JSON, unchecked.
  if (auto it = doc.find("cli"); it != doc.end()) cfg.CoreCliOptions = *it;
  if (auto it = doc.find("certs"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return YamlMismatch("certs", "a list", *it);
    for (size_t i = 0; i < it->size(); ++i) {
      // Null certificate entries are skipped in the same way as null contexts, and the indices
      // still count them.
      if ((*it)[i].is_null()) continue;
      common::Result<Cert> c = DecodeCert((*it)[i], fmt::format("certs[{}]", i));
      if (!c.ok()) return c.error();
      cfg.Certs.push_back(std::move(c).value());
    }
  }
  return cfg;
}

}  // namespace runtime::config
