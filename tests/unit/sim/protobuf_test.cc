#include "sim/api/protobuf.h"

#include <gtest/gtest.h>

namespace sim::api {
namespace {

using nlohmann::json;

std::string Varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v != 0);
  return out;
}

std::string Bytes(int field, const std::string& data) {
  return Varint(static_cast<uint64_t>(field) << 3 | 2) + Varint(data.size()) + data;
}

std::string Entry(int field, const std::string& k, const std::string& v) {
  return Bytes(field, Bytes(1, k) + Bytes(2, v));
}

std::string Envelope(const std::string& api_version, const std::string& kind,
                     const std::string& raw) {
  return std::string("k8s\0", 4) + Bytes(1, Bytes(1, api_version) + Bytes(2, kind)) + Bytes(2, raw);
}

TEST(ProtobufTest, DecodesTheBuiltinKindsClientsSendThatWay) {
  std::string meta = Bytes(1, "cm1") + Bytes(3, "ns1") + Entry(11, "app", "x") + Bytes(14, "f1");
  std::string cm =
      Bytes(1, meta) + Entry(2, "a", "1") + Entry(3, "bin", std::string("\x00\x01", 2));
  auto got = DecodeProtobufObject(Envelope("v1", "ConfigMap", cm));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
      "metadata":{"name":"cm1","namespace":"ns1","labels":{"app":"x"},"finalizers":["f1"]},
      "data":{"a":"1"},"binaryData":{"bin":"AAE="}})"));

  std::string secret = Bytes(1, Bytes(1, "s")) + Entry(2, "pw", "secret") + Bytes(3, "Opaque");
  auto s = DecodeProtobufObject(Envelope("v1", "Secret", secret));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)["data"]["pw"], "c2VjcmV0");
  EXPECT_EQ((*s)["type"], "Opaque");

  auto ns = DecodeProtobufObject(Envelope("v1", "Namespace", Bytes(1, Bytes(1, "n"))));
  ASSERT_TRUE(ns.ok());
  EXPECT_EQ((*ns)["metadata"]["name"], "n");
}

TEST(ProtobufTest, RefusesWhatItCannotRead) {
  EXPECT_EQ(DecodeProtobufObject("{}").error().code(), 400);
  EXPECT_EQ(DecodeProtobufObject(std::string("k8s\0", 4) + "\x0a\xff").error().code(), 400);
  EXPECT_EQ(DecodeProtobufObject(Envelope("apps/v1", "Deployment", "")).error().code(), 415);
  std::string truncated = Envelope("v1", "ConfigMap", Bytes(1, Bytes(1, "x")));
  truncated.pop_back();
  EXPECT_FALSE(DecodeProtobufObject(truncated).ok());
}

}  // namespace
}  // namespace sim::api
