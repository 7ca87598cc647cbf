// The borderless text table and list table that the row writer prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Longest cell line, in display columns, before a cell is wrapped onto further lines.
inline constexpr size_t kMaxColumnWidth = 80;

// Breaks text into lines of at most `width` display columns at spaces. Existing line breaks are
// kept; a line that fits is left as it is; a word longer than `width` gets a line of its own and
// is not cut.
std::vector<std::string> WrapText(std::string_view text, size_t width);

// Upper case, with underscores shown as spaces.
std::string HeaderText(std::string_view key);

// Every line starts with two spaces, cells are left-aligned and padded to the widest cell of their
// column, columns are separated by two spaces and every line ends with two spaces. The header line
// comes first, then one line per row line (a wrapped or multi-line cell takes several lines).
// Headers are printed as given (see HeaderText). Missing cells are empty. No columns, no output.
std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

// One line per key: "  " + the key and ":" in a field of max(10, longest key + 2) columns, three
// spaces, then the column's values from every row that has one, joined by ", ".
std::string RenderListTable(const std::vector<std::string>& keys,
                            const std::vector<std::vector<std::string>>& rows);

}  // namespace runtime
