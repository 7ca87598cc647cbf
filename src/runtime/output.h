// The row writer: commands collect header keys and rows and render them as a table, a list
// table, JSON or YAML. Writers never fail; problems are written to the stream as text.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"

namespace runtime {

// A cell holds a value of any type: tables show its default text form, JSON and YAML keep the
// type (strings, numbers, booleans, null, nested values).
using Cell = nlohmann::json;

// Output formats. The row writer treats any other text, the empty one included, as a table.
inline constexpr std::string_view kTableFormat = "table";
inline constexpr std::string_view kListTableFormat = "listtable";
inline constexpr std::string_view kJSONFormat = "json";
inline constexpr std::string_view kYAMLFormat = "yaml";

class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  virtual void SetKeys(std::vector<std::string> keys) = 0;
  // Columns that disappear from a table when every row holds an empty text there (a row too
  // short to reach the column counts as empty; a value of another type keeps the column).
  virtual void MarkDynamicKeys(std::vector<std::string> keys) = 0;
  virtual void AddRow(std::vector<Cell> values) = 0;
  virtual void Render() = 0;
};

struct OutputWriterSettings {
  bool auto_stringify = false;  // AddRow stores every value as its default text form
};
using OutputWriterOption = std::function<void(OutputWriterSettings&)>;
OutputWriterOption WithAutoStringify();

// A row writer on `out` (which must outlive it). Options are applied in order.
std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(
    std::ostream& out, std::string format, const std::vector<OutputWriterOption>& options,
    std::vector<std::string> keys);

// The JSON and YAML field name of a key: spaces become "_", letters lower case.
std::string FieldName(std::string_view key);

// Indented JSON (two spaces a level unless `indent` says otherwise) without a final newline, and
// YAML as the YAML layer writes it. Invalid UTF-8 in strings is replaced, so encoding does not
// fail.
std::string EncodeJSON(const nlohmann::ordered_json& value, int indent = 2);
std::string EncodeYAML(const nlohmann::ordered_json& value);

}  // namespace runtime
