#include "common/yaml_guard.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fmt/format.h"

namespace common {
namespace {

struct Stop {
  Error error;
};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Walks the events of each document, counting nodes as a loader would build them.
class Checker : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    // A document that starts where the previous one started consumed nothing: the parser is
    // stuck on a token and would produce empty documents without end.
    if (last_start_.has_value() && *last_start_ == mark.pos) {
      throw Stop{
          Error(fmt::format("yaml: line {}: did not find expected node content", mark.line + 1))};
    }
    last_start_ = mark.pos;
    sizes_.clear();
    open_.clear();
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(anchor); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string&) override {
    Leaf(anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = sizes_.find(anchor);
    if (it == sizes_.end()) {  // the anchored node is still open: it would contain itself
      throw Stop{Error(fmt::format("yaml: line {}: anchor value contains itself", mark.line + 1))};
    }
    expanded_ = SaturatingAdd(expanded_, it->second);
    if (expanded_ > kMaxAliasExpansion) {
      throw Stop{Error("yaml: document contains excessive aliasing")};
    }
    Add(it->second);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({anchor, 1});
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({anchor, 1});
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Open {
    YAML::anchor_t anchor;
    uint64_t size;
  };

  void Leaf(YAML::anchor_t anchor) {
    if (anchor != 0) sizes_[anchor] = 1;
    Add(1);
  }
  void Add(uint64_t n) {
    if (!open_.empty()) open_.back().size = SaturatingAdd(open_.back().size, n);
  }
  void Close() {
    if (open_.empty()) return;
    Open done = open_.back();
    open_.pop_back();
    if (done.anchor != 0) sizes_[done.anchor] = done.size;
    Add(done.size);
  }

  std::optional<int> last_start_;
  std::map<YAML::anchor_t, uint64_t> sizes_;  // anchors of finished nodes and their node counts
  std::vector<Open> open_;
  uint64_t expanded_ = 0;  // nodes added by aliases in the whole stream
};

}  // namespace

Status CheckYamlLoadable(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    Checker checker;
    while (parser.HandleNextDocument(checker)) {
    }
  } catch (const Stop& stop) {
    return stop.error;
  } catch (const YAML::Exception&) {
    return Ok();  // the loader reports its own parse errors
  }
  return Ok();
}

}  // namespace common
