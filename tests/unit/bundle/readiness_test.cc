/*
 * Tests how VM readiness is worked out and ordered. extractVMConditions turns an object's
 * status.conditions into one (type, status) pair per type, sorted by type. compareVMReadiness
 * ranks two vmSortEntry values by those conditions and then by name and id, and sortVMEntries
 * orders a list with that comparison, healthiest first.
 */
#include "bundle/readiness.h"

#include <gtest/gtest.h>

namespace bundle {
namespace {

using kube::Json;

// Builds an object whose only contents are a name and the given status.conditions value.
kube::Object VmWithConditions(Json conditions) {
  return kube::Object(
      Json{{"metadata", {{"name", "vm"}}}, {"status", {{"conditions", conditions}}}});
}

// Fills the vmSortEntry in its field order, with id before name, an empty object and the flag set
// to false.
vmSortEntry Entry(const std::string& name, const std::string& id,
                  std::vector<VmConditionEntry> conditions) {
  return {kube::Object(), id, name, false, std::move(conditions)};
}

TEST(ReadinessTest, ConditionSelectionKeepsTheLatestEntryPerType) {
  struct Case {
    std::string what;
    Json conditions;
    std::vector<VmConditionEntry> want;
  };
  // t2 is 1.5 seconds after t1 and has a fractional part, so fractional seconds must parse for
  // "later time wins".
  const std::string t1 = "2025-03-07T09:05:01Z", t2 = "2025-03-07T09:05:02.5Z";
  // For each type, the entry with the latest parsable time wins. An equal time goes to the later
  // entry in the list. A time that cannot be parsed is treated as unknown and never beats a known
  // one, but two unknowns go to the later entry. Non-objects and entries whose type is missing,
  // empty or not text are dropped, and a status that is not text becomes empty.
  const Case cases[] = {
      {"later time wins",
       Json::array({{{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", t2}},
                    {{"type", "Ready"}, {"status", "False"}, {"lastTransitionTime", t1}}}),
       {{"Ready", "True"}}},
      {"equal times: the later entry in the list wins",
       Json::array({{{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", t1}},
                    {{"type", "Ready"}, {"status", "False"}, {"lastTransitionTime", t1}}}),
       {{"Ready", "False"}}},
      {"an unknown time never replaces a known one",
       Json::array({{{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", t1}},
                    {{"type", "Ready"}, {"status", "False"}, {"lastTransitionTime", "soon"}}}),
       {{"Ready", "True"}}},
      {"a known time replaces an unknown one",
       Json::array({{{"type", "Ready"}, {"status", "False"}},
                    {{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", t1}}}),
       {{"Ready", "True"}}},
      {"both unknown: the later entry wins",
       Json::array(
           {{{"type", "Ready"}, {"status", "False"}}, {{"type", "Ready"}, {"status", "True"}}}),
       {{"Ready", "True"}}},
      {"junk entries are skipped, a status that is not text is empty, sorted by type",
       Json::array({"text",
                    {{"type", ""}},
                    {{"status", "True"}},
                    {{"type", 5}},
                    {{"type", "VirtualMachineTools"}, {"status", true}},
                    {{"type", "GuestBootstrap"}, {"status", "Unknown"}}}),
       {{"GuestBootstrap", "Unknown"}, {"VirtualMachineTools", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractVMConditions(VmWithConditions(c.conditions)), c.want) << c.what;
  }
  // An object with no status at all gives an empty list.
  EXPECT_TRUE(extractVMConditions(kube::Object(Json{{"metadata", {{"name", "x"}}}})).empty());
}

TEST(ReadinessTest, CompareDecidesByToolsThenRanksThenNameAndId) {
  struct Case {
    std::string what;
    vmSortEntry a, b;
    int sign;  // of compareVMReadiness(a, b)
  };
  // Tools running decides first, and lower-case "true" counts. When VirtualMachineToolsRunning is
  // present and false, VirtualMachineTools is not consulted. Unknown outranks a missing condition,
  // Ready is weighed before VirtualMachineCreated, and VirtualMachineStorageReady still separates
  // two entries. Next comes the name, compared by byte ("Z" 0x5A before "a" 0x61), and then the
  // id.
  const Case cases[] = {
      {"tools running first, whatever the names",
       Entry("z", "1", {{"VirtualMachineToolsRunning", "true"}}), Entry("a", "2", {}), -1},
      {"a false ToolsRunning is not overridden by VirtualMachineTools",
       Entry("a", "1", {{"VirtualMachineToolsRunning", "False"}, {"VirtualMachineTools", "True"}}),
       Entry("z", "2", {{"VirtualMachineTools", "True"}}), 1},
      {"VirtualMachineTools Unknown ranks above missing",
       Entry("z", "1", {{"VirtualMachineTools", "Unknown"}}), Entry("a", "2", {}), -1},
      {"Ready decides before the creation conditions", Entry("z", "1", {{"Ready", "True"}}),
       Entry("a", "2", {{"VirtualMachineCreated", "True"}}), -1},
      {"the last ranked condition still counts",
       Entry("z", "1", {{"VirtualMachineStorageReady", "True"}}), Entry("a", "2", {}), -1},
      {"equal conditions: by name", Entry("a", "2", {{"Ready", "True"}}),
       Entry("b", "1", {{"Ready", "True"}}), -1},
      {"equal names: by id", Entry("a", "2", {}), Entry("a", "1", {}), 1},
      {"names compare byte by byte", Entry("Z", "1", {}), Entry("a", "1", {}), -1},
  };
  for (const Case& c : cases) {
    const int got = compareVMReadiness(c.a, c.b);
    // Only the sign matters. The reversed call must give the opposite sign, so the comparison is
    // checked in both directions.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.what;
    const int back = compareVMReadiness(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.what << " (reversed)";
  }
}

TEST(ReadinessTest, SortIsStableAndHealthiestFirst) {
  // cp leads because its tools are running. w-0's Unknown Ready ranks above False. w-1 and w-2 tie
  // on conditions and are then ordered by name.
  std::vector<vmSortEntry> entries = {
      Entry("w-2", "id-b", {{"Ready", "False"}}),
      Entry("w-1", "id-a", {{"Ready", "False"}}),
      Entry("cp", "id-c", {{"VirtualMachineToolsRunning", "True"}, {"Ready", "True"}}),
      Entry("w-0", "id-d", {{"Ready", "Unknown"}}),
  };
  sortVMEntries(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"cp", "w-0", "w-1", "w-2"}));
}

}  // namespace
}  // namespace bundle
