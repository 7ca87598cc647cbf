/*
 * Builds the text table for an object tree. A Renderer walks the tree depth first from the root
 * and appends one row of six cells per node. Nodes marked to show conditions also get one row per
 * condition, plus extra rows for further message lines. RenderColumns then pads and joins all
 * rows. Each child's raw prefix is its parent's prefix plus a branch glyph, and printPrefix turns
 * it into what is shown, with only the last glyph kept as a branch. Condition texts pass through
 * Printable before they reach any cell, and all colour goes through the palette handed to the
 * Renderer.
 */
#include "tree/render.h"

#include <algorithm>
#include <optional>

#include "common/duration.h"
#include "common/text.h"
#include "fmt/format.h"
#include "tree/annotations.h"
#include "tree/conditions.h"

namespace tree {
namespace {

using model::Condition;

// Current condition types for which True is the bad news.
bool IsNegativePolarity(std::string_view type) {
  // A linear scan over eight fixed names. Any type not listed, including an empty one, counts as
  // positive polarity, where True is the good news.
  for (std::string_view t : {"Paused", "Deleting", "RollingOut", "ScalingUp", "ScalingDown",
                             "Remediating", "Updating", "UpdatesAvailable"}) {
    if (type == t) return true;
  }
  return false;
}

// Replaces every glyph in s by `by`, except a glyph that ends s. For example, with glyph "├─" and
// by "│ ", "├─├─" becomes "│ ├─". When s does not end in glyph, every occurrence is replaced.
std::string ReplaceAllButFinal(std::string_view s, std::string_view glyph, std::string_view by) {
  if (common::EndsWith(s, glyph)) {
    return common::ReplaceAll(s.substr(0, s.size() - glyph.size()), glyph, by) + std::string(glyph);
  }
  return common::ReplaceAll(s, glyph, by);
}

// Condition texts come from whoever may write an object's status: control characters (an escape
// sequence could take over the terminal) are shown escaped, tabs as a space; messages keep their
// line breaks.
Condition Printable(Condition c) {
  // Tabs become spaces before escaping, so they show as blanks rather than as escapes. The second
  // argument of EscapeControls carries the newline only for the message, which is how messages
  // keep their line breaks.
  auto clean = [](std::string& text, bool keep_newlines) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    text = common::EscapeControls(text, keep_newlines ? "\n" : "");
  };
  // Every field except Message is cleaned without keeping line breaks, so a newline in a type,
  // status, severity, reason or timestamp cannot spread that cell over several lines.
  for (std::string* text : {&c.Type, &c.Status, &c.Severity, &c.Reason, &c.LastTransitionTime}) {
    clean(*text, false);
  }
  clean(c.Message, true);
  return c;
}

// At most kMaxMessageBytes bytes (never splitting a UTF-8 character) and " ..." when cut.
std::string Shorten(const std::string& message) {
  if (message.size() <= kMaxMessageBytes) return message;
  // Walks the cut back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so the
  // kept part ends before a whole character. For example, with a two-byte character at bytes 99
  // and 100, byte 100 is a continuation byte, the cut moves to 99, and 99 bytes are kept before "
  // ...". Indexing at cut is in range because the message is longer than kMaxMessageBytes.
  size_t cut = kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} ...", message.substr(0, cut));
}

// Holds the tree, palette and reference time for one rendering and collects rows in rows_, whose
// first entry is the header. A second Render on the same instance would append the whole tree
// again after the first rows.
class Renderer {
 public:
  Renderer(const ObjectTree& tree, const runtime::Palette& palette, common::TimePoint now)
      : tree_(tree), p_(palette), now_(now) {
    rows_.push_back({"NAME", "READY", "SEVERITY", "REASON", "SINCE", "MESSAGE"});
  }

  // Fills rows_ from the root down, then lays them out. The final line break is added here because
  // RenderColumns puts none after its last line.
  std::string Render() {
    AddNode("", tree_.GetRoot());
    return RenderColumns(rows_) + "\n";
  }

 private:
  void AddNode(const std::string& prefix, const Node& node);
  void AddConditionRows(const std::string& prefix, const Node& node);
  void AddV1Beta1ConditionRows(const std::string& continuation, const kube::Json* list);
  void AddCurrentConditionRows(const std::string& continuation, const kube::Json* list);
  // The naming rule: how a node is named (and its siblings ordered).
  std::string Name(const Node& node) const;
  // Text in the colour of a v1beta1-style condition / of a current condition.
  std::string ConditionColored(const Condition& c, std::string_view text) const;
  std::string CurrentColored(const Condition& c, std::string_view text) const;
  // Empty text stays empty instead of getting colour sequences around nothing. This keeps empty
  // cells free of escape codes, so trailing empty cells can still be trimmed from a line.
  std::string Colored(std::string_view codes, std::string_view text) const {
    return text.empty() ? std::string() : p_.Sgr(codes, text);
  }
  std::string Since(const Condition& c) const;

  // Borrowed references: the tree and palette must outlive the Renderer, which RenderObjectTree
  // keeps to a single expression.
  const ObjectTree& tree_;
  const runtime::Palette& p_;
  common::TimePoint now_;
  // One entry per output row, six cells each. A cell may hold line breaks, which RenderColumns
  // spreads over several lines.
  std::vector<std::vector<std::string>> rows_;
};

// SGR parameters that Colored hands to the palette, named for the colour they select.
constexpr char kGrey[] = "90";
constexpr char kRed[] = "31";
constexpr char kGreen[] = "32";
constexpr char kYellow[] = "33";
constexpr char kWhite[] = "37";
constexpr char kCyan[] = "36";
constexpr char kBoldWhite[] = "1;37";

// Appends the node's own row, then its condition rows, then recurses into its children. Every
// child but the last extends the prefix with "├─" and the last with "└─", so the root passes an
// empty prefix and its children start the branches.
void Renderer::AddNode(const std::string& prefix, const Node& node) {
  const kube::Object& obj = node.object;
  std::string name = Name(node);
  std::vector<std::string> row(6);
  // Without a v1beta1-style Ready condition, the READY, SEVERITY, REASON, SINCE and MESSAGE cells
  // stay empty.
  if (std::optional<Condition> ready = GetV1Beta1ReadyCondition(node)) {
    ready = Printable(std::move(*ready));
    row[1] = ConditionColored(*ready, ready->Status);
    row[2] = ConditionColored(*ready, ready->Severity);
    row[3] = ConditionColored(*ready, ready->Reason);
    row[4] = Since(*ready);
    row[5] = Shorten(ready->Message);
  }
  // A group row puts a pointer to its members in MESSAGE, replacing any Ready message. Up to two
  // items are joined; more show the first two and "...". For example, items a, b, c give "See a,
  // b, ...".
  if (IsGroupObject(obj)) {
    name = Colored(kBoldWhite, name);
    std::vector<std::string> items = GetGroupItems(obj);
    std::string see = items.size() <= 2 ? common::Join(items, ", ")
                                        : fmt::format("{}, {}, ...", items[0], items[1]);
    row[5] = Colored(kGrey, "See " + see);
  }
  // The deletion mark goes ahead of the whole name, including any meta name.
  if (!obj.DeletionTimestamp().empty()) name = Colored(kRed, "!! DELETED !!") + " " + name;
  row[0] = Colored(kGrey, printPrefix(prefix)) + name;
  rows_.push_back(std::move(row));

  // Condition rows come directly after the node's row and before its children, so they sit under
  // the node in the tree.
  if (IsShowConditionsObject(obj)) AddConditionRows(prefix, node);

  // Each child's name is computed once for sorting. The sort compares Name's output, colour
  // sequences included, and falls back to UID so equal names still get a fixed order independent
  // of the unordered maps.
  std::vector<std::pair<std::string, const Node*>> children;
  for (const Node* child : tree_.GetObjectsByParent(UIDOf(obj))) {
    children.emplace_back(Name(*child), child);
  }
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first
                              : UIDOf(a.second->object) < UIDOf(b.second->object);
  });
  for (size_t i = 0; i < children.size(); ++i) {
    AddNode(prefix + (i + 1 < children.size() ? kFirstElemPrefix : kLastElemPrefix),
            *children[i].second);
  }
}

// Builds the raw prefix under which condition rows hang. Below a node with children the branch
// continues with "│ ", otherwise with two blanks, followed by ten spaces of indent. printPrefix
// later turns the node's own glyph inside it into a pipe or blanks.
void Renderer::AddConditionRows(const std::string& prefix, const Node& node) {
  const std::string continuation =
      prefix + (tree_.IsObjectWithChild(UIDOf(node.object)) ? kPipe : "  ") + std::string(10, ' ');
  // The tree option picks which list is read and how it is shown: the v1beta1 list or the current
  // one.
  if (tree_.options().V1Beta1) {
    AddV1Beta1ConditionRows(continuation, V1Beta1Conditions(node));
  } else {
    AddCurrentConditionRows(continuation, CurrentConditions(node));
  }
}

// Reads a JSON array of conditions and skips entries that are not objects; a null or non-array
// list gives none. Each condition is made printable before any field is used.
std::vector<Condition> ConditionsOf(const kube::Json* list) {
  std::vector<Condition> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const kube::Json& entry : *list) {
    if (entry.is_object()) out.push_back(Printable(Condition::FromJson(entry)));
  }
  return out;
}

// Branch glyph for entry i of n: "├─" for all but the last and "└─" for the last.
const char* Glyph(size_t i, size_t n) { return i + 1 < n ? kFirstElemPrefix : kLastElemPrefix; }

// Ready is dropped because the node's own row already shows it. The rest are ordered by type,
// stably, so equal types keep their list order. Messages are cut to kMaxMessageBytes but keep
// their line breaks, which RenderColumns then spreads over several lines.
void Renderer::AddV1Beta1ConditionRows(const std::string& continuation, const kube::Json* list) {
  std::vector<Condition> conditions = ConditionsOf(list);
  std::erase_if(conditions, [](const Condition& c) { return c.Type == model::kReadyCondition; });
  std::stable_sort(conditions.begin(), conditions.end(),
                   [](const Condition& a, const Condition& b) { return a.Type < b.Type; });
  for (size_t i = 0; i < conditions.size(); ++i) {
    const Condition& c = conditions[i];
    const std::string shown = printPrefix(continuation + Glyph(i, conditions.size()));
    rows_.push_back({Colored(kGrey, shown) + Colored(kCyan, c.Type), ConditionColored(c, c.Status),
                     ConditionColored(c, c.Severity), ConditionColored(c, c.Reason), Since(c),
                     Shorten(c.Message)});
  }
}

// Current conditions keep their list order, include Ready, leave SEVERITY empty and are not
// shortened. Each message line after the first gets a row of its own whose prefix continues the
// branch.
void Renderer::AddCurrentConditionRows(const std::string& continuation, const kube::Json* list) {
  const std::vector<Condition> conditions = ConditionsOf(list);
  for (size_t i = 0; i < conditions.size(); ++i) {
    const Condition& c = conditions[i];
    const std::string shown = printPrefix(continuation + Glyph(i, conditions.size()));
    const std::vector<std::string> lines = common::Split(c.Message, "\n");
    rows_.push_back({Colored(kGrey, shown) + Colored(kCyan, c.Type), CurrentColored(c, c.Status),
                     "", CurrentColored(c, c.Reason), Since(c), lines[0]});
    for (size_t l = 1; l < lines.size(); ++l) {
      // The continuation prefix is derived from the already displayed prefix. A "├─" branch
      // continues with "│ ", and a "└─" branch with nothing.
      rows_.push_back({Colored(kGrey, getMultilinePrefix(shown)), "", "", "", "", lines[l]});
    }
  }
}

// Group nodes show their member count, for example "3 Machines...". Virtual objects show their
// bare name, and all other objects show Kind/Name with the name in bold. A meta name, when set,
// comes first and the rest turns grey, as in "role - Kind/name".
std::string Renderer::Name(const Node& node) const {
  const kube::Object& obj = node.object;
  std::string name;
  if (IsGroupObject(obj)) {
    name = fmt::format("{} Machines...", GetGroupItems(obj).size());
  } else if (IsVirtualObject(obj)) {
    name = obj.Name();
  } else {
    // Kinds and names as a server gave them: escaped like every other server text.
    name = fmt::format("{}/{}", common::EscapeControls(obj.Kind(), ""),
                       p_.Bold(common::EscapeControls(obj.Name(), "")));
  }
  const std::string meta = GetMetaName(obj);
  if (meta.empty()) return name;
  return fmt::format("{} - {}", meta, Colored(kGrey, name));
}

// True is green whatever the severity. False and Unknown are red for Error, yellow for Warning and
// white otherwise. Any other status, including an empty one, is grey.
std::string Renderer::ConditionColored(const Condition& c, std::string_view text) const {
  if (c.Status == model::kConditionTrue) return Colored(kGreen, text);
  if (c.Status == model::kConditionFalse || c.Status == model::kConditionUnknown) {
    if (c.Severity == model::kSeverityError) return Colored(kRed, text);
    if (c.Severity == model::kSeverityWarning) return Colored(kYellow, text);
    return Colored(kWhite, text);
  }
  return Colored(kGrey, text);
}

// Colour follows polarity: for a negative type such as Paused, True is red and False green; for
// other types it is the reverse. Unknown is yellow either way, and any other status is grey.
std::string Renderer::CurrentColored(const Condition& c, std::string_view text) const {
  const bool negative = IsNegativePolarity(c.Type);
  if (c.Status == model::kConditionTrue) return Colored(negative ? kRed : kGreen, text);
  if (c.Status == model::kConditionFalse) return Colored(negative ? kGreen : kRed, text);
  if (c.Status == model::kConditionUnknown) return Colored(kYellow, text);
  return Colored(kGrey, text);
}

// An empty or unparsable timestamp leaves SINCE blank. Otherwise the age is now_ minus the
// transition time, formatted by HumanDuration.
std::string Renderer::Since(const Condition& c) const {
  common::Result<common::TimePoint> t = common::ParseRFC3339(c.LastTransitionTime);
  if (!t.ok()) return "";
  return common::HumanDuration(now_ - *t);
}

}  // namespace

// A fresh Renderer per call, so every table starts with exactly one header row.
std::string RenderObjectTree(const ObjectTree& tree, const runtime::Palette& palette,
                             common::TimePoint now) {
  return Renderer(tree, palette, now).Render();
}

std::string printPrefix(std::string_view prefix) {
  // Two passes run in this order: earlier "├─" become "│ ", then earlier "└─" become blanks. For
  // example, "├─└─├─" becomes "│ └─├─" and then "│   ├─"; "└─├─└─" becomes "└─│ └─" and then "  │
  // └─".
  std::string p = ReplaceAllButFinal(prefix, kFirstElemPrefix, kPipe);
  return ReplaceAllButFinal(p, kLastElemPrefix, "  ");
}

// Removes the final glyph of a displayed prefix. After "├─" a "│ " is appended so the branch line
// continues; after "└─" nothing is. A prefix ending in neither gives "?".
std::string getMultilinePrefix(std::string_view displayed) {
  if (common::EndsWith(displayed, kFirstElemPrefix)) {
    return std::string(
               displayed.substr(0, displayed.size() - std::string_view(kFirstElemPrefix).size())) +
           kPipe;
  }
  if (common::EndsWith(displayed, kLastElemPrefix)) {
    return std::string(
        displayed.substr(0, displayed.size() - std::string_view(kLastElemPrefix).size()));
  }
  return "?";
}

// Works in two passes. The first splits every cell on line breaks and sets each column's width to
// its widest line by display width. The second emits each row as many lines as its tallest cell
// and pads every cell line, or an empty string where the cell has fewer lines, to its column
// width.
std::string RenderColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  std::vector<std::vector<std::vector<std::string>>> cells;  // row, column, line
  for (const auto& row : rows) {
    auto& split = cells.emplace_back();
    for (size_t c = 0; c < row.size(); ++c) {
      split.push_back(common::Split(row[c], "\n"));
      // Columns are added as rows need them, so rows with fewer cells simply stop early.
      if (widths.size() <= c) widths.push_back(0);
      for (const std::string& line : split.back()) {
        widths[c] = std::max(widths[c], runtime::DisplayWidth(line));
      }
    }
  }
  std::string out;
  for (const auto& row : cells) {
    size_t height = 1;
    for (const auto& cell : row) height = std::max(height, cell.size());
    for (size_t l = 0; l < height; ++l) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        // Two spaces separate columns. TrimRightSpace then removes the padding after the last
        // non-blank cell, so no line ends in blanks.
        if (c > 0) line += "  ";
        line += runtime::Rpad(l < row[c].size() ? row[c][l] : "", widths[c]);
      }
      if (!out.empty()) out += "\n";
      out += common::TrimRightSpace(line);
    }
  }
  return out;
}

}  // namespace tree
