/*
 * Lays out plain text tables. RenderTable pads every cell, wraps it with WrapText at
 * kMaxColumnWidth, sizes each column by its widest wrapped line and writes each table line as tall
 * as its tallest cell. RenderListTable turns the data sideways, giving one output line per key.
 * Widths are measured with DisplayWidth, not byte counts.
 */
#include "runtime/output_table.h"

#include <algorithm>

#include "common/text.h"
#include "runtime/term.h"

namespace runtime {

std::vector<std::string> WrapText(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  // Each existing line is handled separately, so line breaks in the text always survive.
  for (const std::string& line : common::Split(text, "\n")) {
    if (DisplayWidth(line) <= width) {
      lines.push_back(line);
      continue;
    }
    std::string current;
    size_t current_width = 0;
    for (const std::string& word : common::Split(line, " ")) {
      // Runs of spaces give empty words, which are dropped; only lines that need wrapping lose the
      // extra spaces.
      if (word.empty()) continue;
      size_t w = DisplayWidth(word);
      // A break happens only when current already holds a word, so an overlong word starts a line
      // of its own. Example, width 10: "alpha beta gamma" (16 columns) gives "alpha beta" (10) and
      // "gamma".
      if (!current.empty() && current_width + 1 + w > width) {
        lines.push_back(current);
        current.clear();
        current_width = 0;
      }
      if (!current.empty()) {
        current += ' ';
        ++current_width;
      }
      current += word;
      current_width += w;
    }
    // A too-wide line made only of spaces leaves current empty and yields one empty line.
    lines.push_back(current);
  }
  return lines;
}

std::string HeaderText(std::string_view key) {
  return common::ToUpper(common::ReplaceAll(key, "_", " "));
}

std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  // With no headers and no cells there is nothing to size, so the result is empty.
  if (columns == 0) return "";

  // Every table line (header first) as its cells' wrapped lines.
  std::vector<std::vector<std::vector<std::string>>> table;
  auto add = [&](const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string>> wrapped(columns);
    for (size_t c = 0; c < columns; ++c) {
      wrapped[c] = WrapText(c < cells.size() ? cells[c] : "", kMaxColumnWidth);
    }
    table.push_back(std::move(wrapped));
  };
  add(headers);
  for (const auto& row : rows) add(row);

  std::vector<size_t> widths(columns, 0);
  for (const auto& line : table) {
    for (size_t c = 0; c < columns; ++c) {
      for (const std::string& part : line[c]) widths[c] = std::max(widths[c], DisplayWidth(part));
    }
  }

  std::string out;
  for (const auto& line : table) {
    // The minimum height of 1 keeps a line for rows whose cells are all empty.
    size_t height = 1;
    for (const auto& cell : line) height = std::max(height, cell.size());
    for (size_t h = 0; h < height; ++h) {
      out += "  ";
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) out += "  ";
        out += Rpad(h < line[c].size() ? line[c][h] : "", widths[c]);
      }
      out += "  \n";
    }
  }
  return out;
}

std::string RenderListTable(const std::vector<std::string>& keys,
                            const std::vector<std::vector<std::string>>& rows) {
  // Example: keys "name" and "description" (11 columns) give a field of 13; short keys alone keep
  // 10.
  size_t width = 10;
  for (const std::string& key : keys) width = std::max(width, DisplayWidth(key) + 2);
  std::string out;
  for (size_t k = 0; k < keys.size(); ++k) {
    std::vector<std::string> values;
    for (const auto& row : rows) {
      // Rows too short for this key add nothing, not an empty value.
      if (k < row.size()) values.push_back(row[k]);
    }
    out += "  " + Rpad(keys[k] + ":", width) + "   " + common::Join(values, ", ") + "\n";
  }
  return out;
}

}  // namespace runtime
