#include "runtime/output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "runtime/objectwriter.h"
#include "runtime/output_table.h"

namespace runtime {
namespace {

std::string Render(const std::string& format, std::vector<std::string> keys,
                   const std::vector<std::vector<Cell>>& rows,
                   std::vector<std::string> dynamic = {},
                   std::vector<OutputWriterOption> options = {}) {
  std::ostringstream out;
  auto w = NewOutputWriterWithOptions(out, format, options, std::move(keys));
  w->MarkDynamicKeys(std::move(dynamic));
  for (const auto& row : rows) w->AddRow(row);
  w->Render();
  return out.str();
}

TEST(TableTest, LayoutHeadersAndValueText) {
  std::string got = Render("table", {"NAME", "control_plane", "Ready"},
                           {{"wc-1", 3, true}, {"a-much-longer-name", 1, nullptr}});
  EXPECT_EQ(got,
            "  NAME                CONTROL PLANE  READY  \n"
            "  wc-1                3              true   \n"
            "  a-much-longer-name  1              <nil>  \n");
}

TEST(TableTest, AnyOtherFormatIsATable) {
  const std::string want = "  NAME  \n  x     \n";
  for (const char* format : {"table", "", "xml", "TABLE", "Json"}) {
    EXPECT_EQ(Render(format, {"NAME"}, {{"x"}}), want) << format;
  }
}

TEST(TableTest, NoRowsPrintsTheHeaderOnly) {
  EXPECT_EQ(Render("table", {"NAME", "STATUS"}, {}), "  NAME  STATUS  \n");
}

TEST(TableTest, MissingCellsAreEmptyAndExtraValuesKeepTheirColumn) {
  EXPECT_EQ(Render("table", {"A", "B"}, {{"1"}, {"2", "3", "extra"}}),
            "  A  B         \n"
            "  1            \n"
            "  2  3  extra  \n");
}

TEST(TableTest, DynamicColumns) {
  struct Case {
    const char* name;
    std::vector<std::vector<Cell>> rows;
    bool kept;
  };
  const Case cases[] = {
      {"empty text in every row", {{"a", ""}, {"b", ""}}, false},
      {"one non-empty value", {{"a", ""}, {"b", "x"}}, true},
      {"a non-text value", {{"a", ""}, {"b", 0}}, true},
      {"null is not text", {{"a", nullptr}}, true},
      {"missing cells count as empty", {{"a"}, {"b", ""}}, false},
      {"no rows", {}, false},
  };
  for (const Case& c : cases) {
    std::string got = Render("table", {"NAME", "EXTRA"}, c.rows, {"EXTRA"});
    EXPECT_EQ(got.find("EXTRA") != std::string::npos, c.kept) << c.name << "\n" << got;
  }
  // A column that is not marked dynamic stays even when empty, and its header goes with it.
  EXPECT_EQ(Render("table", {"NAME", "EXTRA"}, {{"a", ""}}), "  NAME  EXTRA  \n  a            \n");
  EXPECT_EQ(Render("table", {"NAME", "EXTRA"}, {{"a", ""}}, {"EXTRA"}), "  NAME  \n  a     \n");
  // Dropping a middle column keeps the later columns in their places.
  EXPECT_EQ(Render("table", {"A", "B", "C"}, {{"1", "", "3"}}, {"B"}), "  A  C  \n  1  3  \n");
}

TEST(TableTest, LongCellsWrapAtWordsWithinEightyColumns) {
  std::string words;
  for (int i = 0; i < 12; ++i) words += "message" + std::to_string(i) + " ";  // 113 columns
  words += "end";
  std::string got = Render("table", {"NAME", "MESSAGE"}, {{"n", words}});
  std::istringstream lines(got);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 3u) << got;
  // The first row line holds the words that fit in 80 columns, the rest follows under it.
  EXPECT_EQ(all[1],
            "  n     message0 message1 message2 message3 message4 message5 message6 message7 "
            "message8  ");
  EXPECT_EQ(all[2], "        message9 message10 message11 end" + std::string(48, ' ') + "  ");
  EXPECT_EQ(all[0], "  NAME  MESSAGE" + std::string(73, ' ') + "  ");
}

TEST(WrapTextTest, Cases) {
  struct Case {
    std::string in;
    size_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"short", 10, {"short"}},
      {"exactly ten", 11, {"exactly ten"}},
      {"one two three", 7, {"one two", "three"}},
      {"a verylongword b", 5, {"a", "verylongword", "b"}},  // a long word is not cut
      {"keeps\nline breaks", 80, {"keeps", "line breaks"}},
      {"", 5, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.in, c.width), c.want) << c.in;
}

TEST(ListTableTest, OneLinePerKeyWithTheRowsValues) {
  std::string got =
      Render("listtable", {"NAME", "VERSION"}, {{"wc-1", "v1.30"}, {"wc-2", "v1.31"}});
  EXPECT_EQ(got,
            "  NAME:        wc-1, wc-2\n"
            "  VERSION:     v1.30, v1.31\n");
  // The label field grows with the longest key; rows without a value for a key are skipped.
  got = Render("listtable", {"KUBERNETESRELEASE", "N"}, {{"r1", 1}, {"r2"}});
  EXPECT_EQ(got,
            "  KUBERNETESRELEASE:    r1, r2\n"
            "  N:                    1\n");
}

// Cells carry a server's text: nothing in them may act on the terminal or break the layout.
TEST(ServerTextTest, ControlCharactersInCellsAreEscaped) {
  const std::vector<std::vector<Cell>> rows = {
      {"wc-\x1b[31m1\x1b[0m", "a\tb\rc"},
      {"title\x1b]0;pwned\x07",
       "csi\xC2\x9B"
       "2J\ntwo lines"},
  };
  EXPECT_EQ(Render("table", {"NAME", "MESSAGE"}, rows),
            "  NAME                 MESSAGE      \n"
            "  wc-\\x1b[31m1\\x1b[0m  a\\tb\\rc      \n"
            "  title\\x1b]0;pwned\\a  csi\\u009b2J  \n"
            "                       two lines    \n");
  // A list table keeps each column on one line: its newlines are escaped too.
  EXPECT_EQ(Render("listtable", {"NAME", "MESSAGE"}, rows),
            "  NAME:        wc-\\x1b[31m1\\x1b[0m, title\\x1b]0;pwned\\a\n"
            "  MESSAGE:     a\\tb\\rc, csi\\u009b2J\\ntwo lines\n");
  // JSON and YAML escape by their own rules; JSON's leave out DEL and the C1 range, which are
  // escaped too. Other UTF-8 stays as it is.
  EXPECT_EQ(Render("json", {"NAME"},
                   {{"\x1b[2J\xC2\x9B"
                     "1m\x7f \xC2\xA0\xC3\xA9"}}),
            "[\n  {\n    \"name\": \"\\u001b[2J\\u009b1m\\u007f \xC2\xA0\xC3\xA9\"\n  }\n]");
  EXPECT_EQ(Render("yaml", {"NAME"}, {{"\x1b[2J\xC2\x9B"}}), "- name: \"\\x1B[2J\\x9B\"\n");
}

TEST(StructuredRowsTest, JsonKeysAreMappedAndTypesKept) {
  std::string got =
      Render("json", {"NAME", "CONTROL PLANE", "Ready"}, {{"wc-1", 3, true, "past the last key"}});
  EXPECT_EQ(got,
            "[\n"
            "  {\n"
            "    \"control_plane\": 3,\n"
            "    \"name\": \"wc-1\",\n"
            "    \"ready\": true\n"
            "  }\n"
            "]");
  EXPECT_EQ(Render("json", {"NAME"}, {}), "[]");
}

TEST(StructuredRowsTest, YamlKeysAreMappedAndSorted) {
  std::string got = Render("yaml", {"NAME", "CONTROL PLANE"},
                           {{"wc-1", 3}, {"wc-2", nlohmann::json{{"k", "v"}}}});
  EXPECT_EQ(got,
            "- control_plane: 3\n"
            "  name: wc-1\n"
            "- control_plane:\n"
            "    k: v\n"
            "  name: wc-2\n");
}

TEST(StructuredRowsTest, AutoStringifyStoresText) {
  std::string got = Render("json", {"COUNT", "OK"}, {{3, false}}, {}, {WithAutoStringify()});
  EXPECT_EQ(got, "[\n  {\n    \"count\": \"3\",\n    \"ok\": \"false\"\n  }\n]");
  // In a table the text form is the same either way, so auto-stringify only shows in JSON/YAML;
  // an auto-stringified empty value still counts as empty for dynamic columns.
  EXPECT_EQ(Render("table", {"A", "D"}, {{1, ""}}, {"D"}, {WithAutoStringify()}), "  A  \n  1  \n");
}

TEST(ObjectWriterTest, RendersWholeValuesInFieldOrder) {
  nlohmann::ordered_json obj = {
      {"name", "wc-1"}, {"labels", {{"b", "2"}, {"a", "1"}}}, {"count", 2}};
  std::ostringstream json_out, yaml_out, xml_out;
  NewObjectWriter(json_out, "json", obj)->Render();
  NewObjectWriter(yaml_out, "yaml", obj)->Render();
  NewObjectWriter(xml_out, "xml", obj)->Render();
  EXPECT_EQ(json_out.str(),
            "{\n  \"name\": \"wc-1\",\n  \"labels\": {\n    \"b\": \"2\",\n    \"a\": \"1\"\n  },\n"
            "  \"count\": 2\n}");
  EXPECT_EQ(yaml_out.str(), "name: wc-1\nlabels:\n  b: \"2\"\n  a: \"1\"\ncount: 2\n");
  EXPECT_EQ(xml_out.str(), "Invalid output format: xml\n");
}

TEST(ObjectWriterTest, RowOperationsAreProgrammingErrors) {
  std::ostringstream out;
  auto w = NewObjectWriter(out, "json", nlohmann::ordered_json::array());
  w->SetKeys({"A"});
  w->MarkDynamicKeys({"A"});
  w->AddRow({1});
  w->Render();
  EXPECT_EQ(out.str(),
            "Programming error, attempt to add headers to object output\n"
            "Programming error, attempt to mark dynamic headers to object output\n"
            "Programming error, attempt to add rows to object output\n"
            "[]");
}

TEST(EncodeTest, InvalidUtf8IsReplacedNotFatal) {
  EXPECT_EQ(EncodeJSON(nlohmann::ordered_json("bad\xff")), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(FieldName("Control Plane Count"), "control_plane_count");
}

}  // namespace
}  // namespace runtime
