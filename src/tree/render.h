// The tree table of `cluster get`: one row per node with its v1beta1-style readiness (READY,
// SEVERITY, REASON, SINCE, MESSAGE), tree glyphs before the names, group rows, deleted nodes
// marked, and the full condition lists of the nodes the show-conditions filter named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "runtime/term.h"
#include "tree/tree.h"

namespace tree {

// Tree glyphs.
inline constexpr char kFirstElemPrefix[] = "├─";
inline constexpr char kLastElemPrefix[] = "└─";
inline constexpr char kPipe[] = "│ ";

// Messages longer than this many bytes are cut and end in " ...".
inline constexpr size_t kMaxMessageBytes = 100;

// The table followed by a line break. Colours come from `palette` (plain text when it is off);
// SINCE is measured up to `now`.
std::string RenderObjectTree(const ObjectTree& tree, const runtime::Palette& palette,
                             common::TimePoint now);

// A raw prefix of glyphs as shown: only its final glyph stays a branch; earlier "├─" become
// "│ " and earlier "└─" blanks.
std::string printPrefix(std::string_view prefix);
// The prefix of a message's further lines below a row with that displayed prefix.
std::string getMultilinePrefix(std::string_view displayed);

// Text columns with colour sequences ignored in widths: cells padded to their column's widest,
// two spaces between columns, a cell with line breaks on several lines, no trailing blanks.
std::string RenderColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace tree
