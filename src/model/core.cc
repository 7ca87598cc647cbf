/*
 * Accessors for Secret and ConfigMap data kept in the object's JSON document; Secret values are
 * stored base64-encoded and decoded on read.
 */
#include "model/core.h"

#include "common/base64.h"
#include "common/text.h"
#include "fmt/format.h"

namespace model {

// An absent or null key gives an empty optional, not an error; a non-string value or bad base64
// gives an error naming the secret's namespace, name and quoted key.
common::Result<std::optional<std::string>> Secret::Data(const std::string& key) const {
  const kube::Json* v = Find({"data", key});
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  common::Result<std::string> decoded =
      v->is_string() ? common::Base64Decode(v->get<std::string>())
                     : common::Result<std::string>(common::Error("not a text"));
  if (!decoded.ok()) {
    return common::Error::Wrap(
        fmt::format("secret {}/{} data {}", Namespace(), Name(), common::Quote(key)),
        decoded.error());
  }
  return std::optional<std::string>(std::move(decoded).value());
}

void Secret::SetData(const std::string& key, std::string_view value) {
  Set({"data", key}, common::Base64Encode(value));
}

kube::StringMap ConfigMap::Data() const { return kube::ToStringMap(Find({"data"})); }

}  // namespace model
