#include "runtime/output.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "common/valuetext.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "runtime/output_table.h"

namespace runtime {
namespace {

class RowWriter : public OutputWriter {
 public:
  RowWriter(std::ostream& out, std::string format, OutputWriterSettings settings,
            std::vector<std::string> keys)
      : out_(out), format_(std::move(format)), settings_(settings), keys_(std::move(keys)) {}

  void SetKeys(std::vector<std::string> keys) override { keys_ = std::move(keys); }
  void MarkDynamicKeys(std::vector<std::string> keys) override { dynamic_keys_ = std::move(keys); }

  void AddRow(std::vector<Cell> values) override {
    if (settings_.auto_stringify) {
      for (Cell& v : values) v = common::ValueText(v);
    }
    rows_.push_back(std::move(values));
  }

  void Render() override {
    if (format_ == kJSONFormat) {
      out_ << EncodeJSON(Records());
    } else if (format_ == kYAMLFormat) {
      out_ << EncodeYAML(Records());
    } else if (format_ == kListTableFormat) {
      out_ << RenderListTable(keys_, ListTableRows(rows_));
    } else {
      RenderAsTable();
    }
    out_.flush();
  }

 private:
  // A list table shows each column on one line: no control character may break it.
  static std::vector<std::vector<std::string>> ListTableRows(
      const std::vector<std::vector<Cell>>& rows) {
    std::vector<std::vector<std::string>> text;
    for (const auto& row : rows) {
      std::vector<std::string> line;
      for (const Cell& v : row) line.push_back(common::EscapeControls(common::ValueText(v), ""));
      text.push_back(std::move(line));
    }
    return text;
  }

  // Cells often hold a server's text. A newline makes a cell of several lines, which stays in
  // its column; any other control character is escaped.
  static std::string CellText(const Cell& v) {
    return common::EscapeControls(common::ValueText(v), "\n");
  }

  bool IsDynamic(const std::string& key) const {
    for (const std::string& d : dynamic_keys_) {
      if (d == key) return true;
    }
    return false;
  }

  // A dynamic column goes when every row holds an empty text (or nothing) at its position.
  bool AllEmpty(size_t column) const {
    for (const auto& row : rows_) {
      if (column >= row.size()) continue;
      const Cell& v = row[column];
      if (!v.is_string() || !v.get_ref<const std::string&>().empty()) return false;
    }
    return true;
  }

  void RenderAsTable() {
    std::vector<size_t> kept;
    for (size_t c = 0; c < keys_.size(); ++c) {
      if (!(IsDynamic(keys_[c]) && AllEmpty(c))) kept.push_back(c);
    }
    // Values past the last key keep their columns (under an empty header).
    size_t columns = keys_.size();
    for (const auto& row : rows_) columns = std::max(columns, row.size());
    for (size_t c = keys_.size(); c < columns; ++c) kept.push_back(c);

    std::vector<std::string> headers;
    for (size_t c : kept) headers.push_back(c < keys_.size() ? HeaderText(keys_[c]) : "");
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : rows_) {
      std::vector<std::string> line;
      for (size_t c : kept) line.push_back(c < row.size() ? CellText(row[c]) : "");
      rows.push_back(std::move(line));
    }
    out_ << RenderTable(headers, rows);
  }

  // One map per row from field name to value; keys are sorted (nlohmann::json objects are).
  nlohmann::ordered_json Records() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : rows_) {
      nlohmann::json record = nlohmann::json::object();
      for (size_t c = 0; c < keys_.size() && c < row.size(); ++c) {
        record[FieldName(keys_[c])] = row[c];
      }
      list.push_back(std::move(record));
    }
    return nlohmann::ordered_json(list);
  }

  std::ostream& out_;
  std::string format_;
  OutputWriterSettings settings_;
  std::vector<std::string> keys_;
  std::vector<std::string> dynamic_keys_;
  std::vector<std::vector<Cell>> rows_;
};

// JSON escapes only the C0 controls; DEL and the C1 controls (U+0080-U+009F, CSI among them)
// would reach a terminal as they are. In encoded JSON (valid UTF-8) they can only stand inside
// strings, so they are rewritten as \u escapes, which every JSON reader reads back the same.
std::string EscapeJsonControls(std::string text) {
  std::string out;
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool del = c == 0x7F;
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    bool c1 = c == 0xC2 && next >= 0x80 && next < 0xA0;
    if (!del && !c1) continue;
    int code = del ? 0x7F : next;
    out.append(text, done, i - done);
    out += fmt::format("\\u{:04x}", code);
    if (c1) ++i;
    done = i + 1;
  }
  if (done == 0) return text;
  out.append(text, done, std::string::npos);
  return out;
}

}  // namespace

OutputWriterOption WithAutoStringify() {
  return [](OutputWriterSettings& s) { s.auto_stringify = true; };
}

std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(
    std::ostream& out, std::string format, const std::vector<OutputWriterOption>& options,
    std::vector<std::string> keys) {
  OutputWriterSettings settings;
  for (const OutputWriterOption& option : options) option(settings);
  return std::make_unique<RowWriter>(out, std::move(format), settings, std::move(keys));
}

std::string FieldName(std::string_view key) {
  return common::ToLower(common::ReplaceAll(key, " ", "_"));
}

std::string EncodeJSON(const nlohmann::ordered_json& value, int indent) {
  try {
    return EscapeJsonControls(
        value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string EncodeYAML(const nlohmann::ordered_json& value) {
  try {
    return common::JsonToYaml(value);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace runtime
