/*
 * Checks CheckAgainstSchema against one fixed schema in which each field of spec carries a single
 * validation rule. The first test runs one spec per table row and compares the reported problems,
 * rendered as "field: detail", with the exact texts expected. The second test checks that
 * validation also rewrites the object: it prunes and lists undeclared fields, keeps preserved
 * ones, drops nulls and fills defaults. Each check builds a fresh object and a fresh
 * SchemaOutcome, so no outcome carries over from one case to the next.
 */
#include "sim/api/schema.h"

#include <gtest/gtest.h>

namespace sim::api {
namespace {

using nlohmann::json;

// A schema with one field per rule.
json TestSchema() {
  // The schema is parsed anew on each call. Only spec.name is required. replicas carries both an
  // int32 format and a 0..10 range, so one value above both limits raises two problems, as the
  // beyond-int32 case shows.
  return json::parse(R"({
    "type": "object",
    "properties": {
      "spec": {
        "type": "object",
        "required": ["name"],
        "properties": {
          "name": {"type": "string", "minLength": 1, "maxLength": 5, "pattern": "^[a-z]+$"},
          "replicas": {"type": "integer", "format": "int32", "minimum": 0, "maximum": 10},
          "ratio": {"type": "number", "minimum": 0, "exclusiveMinimum": true},
          "when": {"type": "string", "format": "date-time"},
          "mode": {"type": "string", "enum": ["a", "b"]},
          "size": {"x-kubernetes-int-or-string": true},
          "tags": {"type": "array", "maxItems": 2, "x-kubernetes-list-type": "set",
                   "items": {"type": "string"}},
          "ports": {"type": "array", "minItems": 1, "x-kubernetes-list-type": "map",
                    "x-kubernetes-list-map-keys": ["name"],
                    "items": {"type": "object", "properties": {"name": {"type": "string"},
                                                                "port": {"type": "integer"}}}},
          "labels": {"type": "object", "additionalProperties": {"type": "string"}},
          "free": {"type": "object", "x-kubernetes-preserve-unknown-fields": true},
          "policy": {"type": "string", "default": "Always"},
          "limits": {"type": "object", "maxProperties": 1,
                     "additionalProperties": {"type": "integer"}}
        }
      }
    }
  })");
}

// One table row: the spec to validate and the problems expected, in the order CheckAgainstSchema
// reports them. An empty list means the spec must pass.
struct SchemaCase {
  std::string name;
  json spec;
  std::vector<std::string> problems;  // "field: detail"
};

// A wrong type is reported by the JSON type of the value ("string", "boolean", "integer") rather
// than by the value itself. An int-or-string field lists both allowed types as "integer,string".
// Duplicates are reported at the index of the second occurrence: tags ["a","a"] gives
// spec.tags[1], and a map list shows only its key fields.
TEST(SchemaTest, RefusesWhatTheServerRefusesWithItsTexts) {
  const std::vector<SchemaCase> cases = {
      {"a valid object", {{"name", "ok"}, {"replicas", 3}, {"ratio", 0.5}}, {}},
      {"wrong type",
       {{"name", "ok"}, {"replicas", "2"}},
       {R"(spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer: "string")"}},
      {"below the minimum",
       {{"name", "ok"}, {"replicas", -1}},
       {"spec.replicas: Invalid value: -1: spec.replicas in body should be greater than or equal "
        "to 0"}},
      {"above the maximum",
       {{"name", "ok"}, {"replicas", 11}},
       {"spec.replicas: Invalid value: 11: spec.replicas in body should be less than or equal to "
        "10"}},
      {"beyond int32",
       {{"name", "ok"}, {"replicas", 4294967296LL}},
       {"spec.replicas: Invalid value: 4294967296: spec.replicas in body must be of type int32: "
        "\"4294967296\"",
        "spec.replicas: Invalid value: 4294967296: spec.replicas in body should be less than or "
        "equal to 10"}},
      {"exclusive minimum",
       {{"name", "ok"}, {"ratio", 0}},
       {"spec.ratio: Invalid value: 0: spec.ratio in body should be greater than 0"}},
      {"too long and not matching",
       {{"name", "Abcdef"}},
       {"spec.name: Too long: may not be longer than 5",
        R"(spec.name: Invalid value: "Abcdef": spec.name in body should match '^[a-z]+$')"}},
      {"too short",
       {{"name", ""}},
       {R"(spec.name: Invalid value: "": spec.name in body should be at least 1 chars long)",
        R"(spec.name: Invalid value: "": spec.name in body should match '^[a-z]+$')"}},
      {"required", {{"replicas", 1}}, {"spec.name: Required value"}},
      {"date-time",
       {{"name", "ok"}, {"when", "yesterday"}},
       {R"(spec.when: Invalid value: "yesterday": spec.when in body must be of type date-time: "yesterday")"}},
      {"enum",
       {{"name", "ok"}, {"mode", "c"}},
       {R"(spec.mode: Unsupported value: "c": supported values: "a", "b")"}},
      {"int or string", {{"name", "ok"}, {"size", "50%"}}, {}},
      {"neither int nor string",
       {{"name", "ok"}, {"size", true}},
       {R"(spec.size: Invalid value: "boolean": spec.size in body must be of type integer,string: "boolean")"}},
      {"too many items",
       {{"name", "ok"}, {"tags", {"a", "b", "c"}}},
       {"spec.tags: Too many: 3: must have at most 2 items"}},
      {"set duplicates",
       {{"name", "ok"}, {"tags", {"a", "a"}}},
       {R"(spec.tags[1]: Duplicate value: "a")"}},
      {"map duplicates",
       {{"name", "ok"}, {"ports", {{{"name", "x"}, {"port", 1}}, {{"name", "x"}, {"port", 2}}}}},
       {R"(spec.ports[1]: Duplicate value: map[string]interface {}{"name":"x"})"}},
      {"too few items",
       {{"name", "ok"}, {"ports", json::array()}},
       {"spec.ports: Invalid value: 0: spec.ports in body should have at least 1 items"}},
      {"map values typed",
       {{"name", "ok"}, {"labels", {{"a", 1}}}},
       {R"(spec.labels.a: Invalid value: "integer": spec.labels.a in body must be of type string: "integer")"}},
      {"too many properties",
       {{"name", "ok"}, {"limits", {{"a", 1}, {"b", 2}}}},
       {"spec.limits: Too many: 2: must have at most 1 items"}},
  };
  // Each spec is wrapped with apiVersion and kind, so only spec can raise problems.
  for (const SchemaCase& c : cases) {
    json obj = {{"apiVersion", "x/v1"}, {"kind", "X"}, {"spec", c.spec}};
    SchemaOutcome out;
    CheckAgainstSchema(TestSchema(), obj, &out);
    std::vector<std::string> got;
    // Flattening each problem to one string lets EXPECT_EQ check wording, order and count at once,
    // so a missing or extra problem fails the case.
    for (const FieldProblem& p : out.problems) got.push_back(p.field + ": " + p.detail);
    EXPECT_EQ(got, c.problems) << c.name;
    // Every field used in the table is declared in the schema, so unknown_fields must stay empty
    // even when the values are wrong.
    EXPECT_TRUE(out.unknown_fields.empty()) << c.name;
  }
}

// CheckAgainstSchema edits obj in place. It removes the top-level extra, the typo nmae and the
// prot key inside a ports item, and records their paths. It keeps everything under free, because
// that field preserves unknown fields. It drops the null replicas and adds policy from its
// default.
TEST(SchemaTest, PrunesUnknownFieldsKeepsPreservedOnesAndFillsDefaults) {
  json obj = {{"apiVersion", "x/v1"},
              {"kind", "X"},
              {"metadata", {{"name", "x"}, {"anything", 1}}},
              {"spec",
               {{"name", "ok"},
                {"nmae", "typo"},
                {"ports", {{{"name", "a"}, {"prot", 1}}}},
                {"free", {{"whatever", {{"deep", true}}}}},
                {"replicas", nullptr}}},
              {"extra", 1}};
  SchemaOutcome out;
  CheckAgainstSchema(TestSchema(), obj, &out);
  // Pruning and defaulting are not problems, so this object passes even with three unknown fields.
  EXPECT_TRUE(out.problems.empty());
  EXPECT_EQ(out.unknown_fields,
            (std::vector<std::string>{"extra", "spec.nmae", "spec.ports[0].prot"}));
  json want_spec = {{"name", "ok"},
                    {"ports", {{{"name", "a"}}}},
                    {"free", {{"whatever", {{"deep", true}}}}},
                    {"policy", "Always"}};
  EXPECT_EQ(obj["spec"], want_spec);  // null dropped, default filled, typos pruned
  EXPECT_FALSE(obj.contains("extra"));
  // The test schema does not describe metadata, yet its extra key survives, so pruning leaves
  // metadata alone.
  EXPECT_EQ(obj["metadata"]["anything"], 1);  // metadata has rules of its own
}

}  // namespace
}  // namespace sim::api
