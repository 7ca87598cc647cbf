/*
 * Decodes Kubernetes protobuf request bodies into the JSON objects the rest of the server works
 * with. Reader pulls one wire field at a time, and Walk drives it over a whole buffer, handing
 * each field to a visitor lambda. The per-message helpers (MapEntry, Time, OwnerReference,
 * ObjectMeta, Object) map field numbers to JSON keys and recurse through Walk for nested messages.
 * DecodeProtobufObject checks the "k8s\0" prefix, reads the envelope's type meta and raw bytes,
 * and passes the raw bytes to Object for the three supported kinds. A malformed field or a visitor
 * returning false stops the walk and becomes a 400.
 */
#include "sim/api/protobuf.h"

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/base64.h"
#include "common/clock.h"
#include "fmt/format.h"
#include "sim/api/errors.h"

namespace sim::api {
namespace {

using nlohmann::json;

// One field of a protobuf message: varint or length-delimited bytes.
struct WireField {
  // Number and wire type both come from one key varint: the number is key >> 3 and the type is the
  // low three bits.
  uint32_t number = 0;
  uint32_t wire = 0;
  // A Next call fills only one of varint or bytes, and Walk reuses one WireField for a whole
  // buffer, so the other member keeps what an earlier field left there.
  uint64_t varint = 0;
  std::string bytes;
};

// Sequential cursor over a borrowed buffer; only a string_view is kept, so the data must outlive
// the Reader.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ >= data_.size(); }

  // Reads one key and its payload. Fixed 64-bit (type 1) and 32-bit (type 5) values are skipped
  // without being stored, and the group types 3 and 4 fail. Example: key byte 0x0a gives field 1,
  // wire type 2.
  bool Next(WireField* f) {
    uint64_t key;
    if (!Varint(&key)) return false;
    f->number = static_cast<uint32_t>(key >> 3);
    f->wire = static_cast<uint32_t>(key & 7);
    switch (f->wire) {
      case 0:
        return Varint(&f->varint);
      case 1:
        return Skip(8);
      case 2: {
        uint64_t len;
        // The length is compared against the remaining bytes rather than computing pos_ + len, so
        // a huge declared length cannot overflow the check.
        if (!Varint(&len) || len > data_.size() - pos_) return false;
        f->bytes = std::string(data_.substr(pos_, len));
        pos_ += len;
        return true;
      }
      case 5:
        return Skip(4);
      default:
        return false;
    }
  }

 private:
  // Little-endian base-128: each byte adds its low seven bits at the next shift, and a clear high
  // bit ends the number. More than ten bytes, or running out of data, fails. Example: bytes 0x96
  // 0x01 give 0x16 | (1 << 7) = 150.
  bool Varint(uint64_t* out) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) return false;
      uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        *out = v;
        return true;
      }
    }
    return false;
  }
  bool Skip(size_t n) {
    if (n > data_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

using Visitor = std::function<bool(const WireField&)>;

// Stops at the first undecodable field or the first visitor that returns false; an empty buffer
// succeeds without any visitor call.
bool Walk(const std::string& data, const Visitor& visit) {
  Reader r(data);
  WireField f;
  while (!r.done()) {
    if (!r.Next(&f) || !visit(f)) return false;
  }
  return true;
}

// map<string, string|bytes> entries: key = 1, value = 2.
bool MapEntry(const std::string& data, std::string* key, std::string* value) {
  // Later duplicates of the key or value overwrite earlier ones, and absent fields leave the
  // outputs as the caller initialized them.
  return Walk(data, [&](const WireField& f) {
    if (f.number == 1 && f.wire == 2) *key = f.bytes;
    if (f.number == 2 && f.wire == 2) *value = f.bytes;
    return true;
  });
}

// Only whole seconds (field 1) are read; without them the time is formatted from a seconds value
// of 0.
bool Time(const std::string& data, std::string* out) {
  int64_t seconds = 0;
  bool ok = Walk(data, [&](const WireField& f) {
    if (f.number == 1 && f.wire == 0) seconds = static_cast<int64_t>(f.varint);
    return true;
  });
  *out = common::FormatRFC3339(common::TimePoint(std::chrono::seconds(seconds)));
  // The formatted text is written even when the walk fails, so callers must check the return
  // value.
  return ok;
}

// Field 2 and any other unlisted numbers are ignored.
bool OwnerReference(const std::string& data, json* out) {
  *out = json::object();
  return Walk(data, [&](const WireField& f) {
    switch (f.number) {
      case 1:
        (*out)["kind"] = f.bytes;
        break;
      case 3:
        (*out)["name"] = f.bytes;
        break;
      case 4:
        (*out)["uid"] = f.bytes;
        break;
      case 5:
        (*out)["apiVersion"] = f.bytes;
        break;
      case 6:
        (*out)["controller"] = f.varint != 0;
        break;
      case 7:
        (*out)["blockOwnerDeletion"] = f.varint != 0;
        break;
      default:
        break;
    }
    return true;
  });
}

// Labels and annotations arrive as repeated map entries (fields 11 and 12), one per key, and are
// folded into JSON objects; owner references and finalizers are appended in wire order.
bool ObjectMeta(const std::string& data, json* out) {
  *out = json::object();
  return Walk(data, [&](const WireField& f) {
    // Declared inside the visitor so each map entry starts from empty strings and never inherits
    // the previous entry's key or value.
    std::string key, value, text;
    switch (f.number) {
      case 1:
        (*out)["name"] = f.bytes;
        break;
      case 2:
        (*out)["generateName"] = f.bytes;
        break;
      case 3:
        (*out)["namespace"] = f.bytes;
        break;
      case 5:
        (*out)["uid"] = f.bytes;
        break;
      case 6:
        (*out)["resourceVersion"] = f.bytes;
        break;
      case 7:
        (*out)["generation"] = static_cast<int64_t>(f.varint);
        break;
      case 8:
        if (!Time(f.bytes, &text)) return false;
        (*out)["creationTimestamp"] = text;
        break;
      case 11:
      case 12:
        if (!MapEntry(f.bytes, &key, &value)) return false;
        (*out)[f.number == 11 ? "labels" : "annotations"][key] = value;
        break;
      case 13: {
        json ref;
        if (!OwnerReference(f.bytes, &ref)) return false;
        (*out)["ownerReferences"].push_back(ref);
        break;
      }
      case 14:
        (*out)["finalizers"].push_back(f.bytes);
        break;
      default:
        break;
    }
    return true;
  });
}

// Field 1 is read as ObjectMeta for every kind; other field numbers are interpreted by kind, and
// any number not listed is dropped.
common::Result<json> Object(const std::string& kind, const std::string& raw) {
  json obj = json::object();
  bool ok = Walk(raw, [&](const WireField& f) {
    std::string key, value;
    if (f.number == 1 && f.wire == 2) {
      json meta;
      if (!ObjectMeta(f.bytes, &meta)) return false;
      obj["metadata"] = meta;
      return true;
    }
    if (kind == "ConfigMap") {
      if (f.number == 2 || f.number == 3) {
        if (!MapEntry(f.bytes, &key, &value)) return false;
        if (f.number == 2) obj["data"][key] = value;
        // binaryData is raw bytes on the wire but a base64 string in JSON, so it is encoded here.
        if (f.number == 3) obj["binaryData"][key] = common::Base64Encode(value);
      }
      if (f.number == 4) obj["immutable"] = f.varint != 0;
    } else if (kind == "Secret") {
      if (f.number == 2 || f.number == 4) {
        if (!MapEntry(f.bytes, &key, &value)) return false;
        // Secret data likewise becomes base64, while stringData stays plain text.
        if (f.number == 2) obj["data"][key] = common::Base64Encode(value);
        if (f.number == 4) obj["stringData"][key] = value;
      }
      if (f.number == 3) obj["type"] = f.bytes;
      if (f.number == 5) obj["immutable"] = f.varint != 0;
    } else if (kind == "Namespace") {
      if (f.number == 2) {
        json finalizers = json::array();
        // The Namespace spec carries its finalizers as repeated field 1 strings.
        if (!Walk(f.bytes, [&](const WireField& s) {
              if (s.number == 1) finalizers.push_back(s.bytes);
              return true;
            })) {
          return false;
        }
        obj["spec"] = {{"finalizers", finalizers}};
      }
    }
    return true;
  });
  // The error names only the kind that failed, not which field broke.
  if (!ok) return BadRequest(fmt::format("unable to decode {} from protobuf", kind));
  return obj;
}

}  // namespace

// A body shorter than four bytes, or one without the prefix, gets a 400.
common::Result<json> DecodeProtobufObject(const std::string& body) {
  static const std::string kMagic("k8s\0", 4);
  if (body.compare(0, 4, kMagic) != 0) {
    return BadRequest("provided object is not a Kubernetes protobuf message (missing prefix)");
  }
  std::string api_version, kind, raw;
  // Envelope layout: field 1 is the type meta message (apiVersion in 1, kind in 2) and field 2
  // holds the raw object bytes.
  bool ok = Walk(body.substr(4), [&](const WireField& f) {
    if (f.number == 1 && f.wire == 2) {
      return Walk(f.bytes, [&](const WireField& t) {
        if (t.number == 1) api_version = t.bytes;
        if (t.number == 2) kind = t.bytes;
        return true;
      });
    }
    if (f.number == 2 && f.wire == 2) raw = f.bytes;
    return true;
  });
  if (!ok) return BadRequest("unable to decode the protobuf envelope");
  // Unsupported kinds get 415 so the client can resend as JSON; an envelope with no kind is called
  // "this object" in the message.
  if (kind != "ConfigMap" && kind != "Secret" && kind != "Namespace") {
    return WithCode(415, fmt::format("the protobuf encoding of {} is not supported by this "
                                     "server; send application/json",
                                     kind.empty() ? "this object" : kind));
  }
  auto obj = Object(kind, raw);
  if (!obj.ok()) return obj;
  (*obj)["apiVersion"] = api_version;
  (*obj)["kind"] = kind;
  return obj;
}

}  // namespace sim::api
