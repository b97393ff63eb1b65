// The table check of the structure walk: rows of equal width with row and column spans, data
// cells tied to headers, header cells scoped or named, row groups in /K order, and hostile
// spans.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/debug.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "tag_check_doc.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

// A row of a table: the row group that holds it ("" for none: the row is a kid of the table;
// consecutive rows of one group share it) and its cells, each the /S name and more entries,
// e.g. "TH /A << /O /Table /Scope /Column >>". A cell holds MCID content unless its entries
// give its /K.
struct Row {
  std::string group;
  std::vector<std::string> cells;
};

struct Table {
  TaggedFile file;
  int table = 5;                       // object number of the Table
  std::vector<int> rows;               // object number of each row
  std::vector<std::vector<int>> cells; // object numbers of each row's cells
};

const std::string kE = "<< /Type /StructElem /S /";

// Objects: 4 the Document, 5 the Table, then the groups, rows and cells in order.
Table make_table(const std::vector<Row>& rows, const std::string& root_extra = "") {
  Table t;
  std::vector<std::string> objects(2);
  std::string table_kids;
  int next = 6, mcid = 0;
  size_t i = 0;
  while (i < rows.size()) {
    const std::string group = rows[i].group;
    int parent = t.table, group_obj = -1;
    std::string group_kids;
    if (!group.empty()) {
      group_obj = next++;
      objects.emplace_back();
      parent = group_obj;
      table_kids += std::to_string(group_obj) + " 0 R ";
    }
    do {
      const int row = next++;
      objects.emplace_back();
      t.rows.push_back(row);
      t.cells.emplace_back();
      std::string row_kids;
      for (const std::string& cell : rows[i].cells) {
        const int c = next++;
        t.cells.back().push_back(c);
        row_kids += std::to_string(c) + " 0 R ";
        const bool own_k = cell.find("/K") != std::string::npos;
        objects.push_back(kE + cell + " /P " + std::to_string(row) + " 0 R" +
                          (own_k ? "" : " /K " + std::to_string(mcid++)) + " >>");
      }
      objects[size_t(row - 4)] =
          kE + "TR /P " + std::to_string(parent) + " 0 R /K [" + row_kids + "] >>";
      (group.empty() ? table_kids : group_kids) += std::to_string(row) + " 0 R ";
      ++i;
    } while (!group.empty() && i < rows.size() && rows[i].group == group);
    if (group_obj > 0)
      objects[size_t(group_obj - 4)] = kE + group + " /P 5 0 R /K [" + group_kids + "] >>";
  }
  objects[0] = kE + "Document /P 3 0 R /K [5 0 R] >>";
  objects[1] = kE + "Table /P 4 0 R /K [" + table_kids + "] >>";
  t.file.root = "/K 4 0 R " + root_extra;
  t.file.objects = std::move(objects);
  return t;
}

// The table findings of a tag check, with the objects they are located at.
std::vector<std::pair<int32_t, int32_t>> table_findings(const Table& t, uint32_t mode) {
  auto doc = open_tagged(t.file, mode);
  check_tags(*doc);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const CHECKMSG& m : Host::messages)
    if (m.code == 314 || m.code == 454 || m.code == 455 || m.code == 460) {
      EXPECT_EQ(m.flags, 4u) << m.code;
      out.emplace_back(m.code, m.object);
    }
  return out;
}

const std::string kColumn = "TH /A << /O /Table /Scope /Column >>";
const std::string kRowTH = "TH /A << /O /Table /Scope /Row >>";
std::string attr(const std::string& type, const std::string& entries) {
  return type + " /A << /O /Table " + entries + " >>";
}

TEST(TableCheck, GridsAndHeaders) {
  // Expected findings name objects by (row, cell) of the table; row -1 is the table itself
  // and cell -1 the row.
  struct At {
    int32_t code;
    int row, cell;
  };
  const struct {
    const char* what;
    uint32_t mode;
    std::vector<Row> rows;
    std::vector<At> found;
    std::string root = "";
  } cases[] = {
      {"ColSpan 2 and 1 over three cells",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Column /ColSpan 2"), kColumn}}, {"", {"TD", "TD", "TD"}}},
       {}},
      {"a first-row RowSpan 2",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Row /RowSpan 2"), kColumn, kColumn}}, {"", {"TD", "TD"}}},
       {}},
      {"a RowSpan 1.6 rounds to 2",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Row /RowSpan 1.6"), kColumn}}, {"", {"TD"}}},
       {}},
      {"a short row",
       kPdfUA1,
       {{"", {kColumn, kColumn, kColumn}}, {"", {"TD", "TD"}}},
       {{454, 1, -1}, {314, -1, -1}}},
      {"a long row under PDF/UA-2",
       kPdfUA2,
       {{"", {kColumn, kColumn}}, {"", {"TD", "TD", "TD"}}, {"", {"TD", "TD"}}},
       {{454, 1, -1}, {314, -1, -1}, {460, 1, 2}}},
      {"a Scope Column row of TH",
       kPdfUA1,
       {{"", {kColumn, kColumn}}, {"", {"TD", "TD"}}, {"", {"TD", "TD"}}},
       {}},
      {"a Scope Row column of TH", kPdfUA1, {{"", {kRowTH, "TD"}}, {"", {kRowTH, "TD"}}}, {}},
      {"TH without Scope or /ID, TD without Headers",
       kPdfUA1,
       {{"", {"TH", "TH"}}, {"", {"TD", "TD"}}},
       {{455, 0, 0}, {455, 0, 1}, {460, 1, 0}, {460, 1, 1}}},
      {"Headers naming the TH's /ID",
       kPdfUA1,
       {{"", {"TH /ID (h1)", "TH /ID (h2)"}},
        {"", {attr("TD", "/Headers [(h1)]"), attr("TD", "/Headers [(h2)]")}}},
       {}},
      {"a TH with /ID that nothing names",
       kAccess,
       {{"", {"TH /ID (h1)", "TH /ID (h2)"}},
        {"", {attr("TD", "/Headers [(h1)]"), attr("TD", "/Headers [(h1)]")}}},
       {{455, 0, 1}}},
      {"a TH named only by a cell before it",
       kAccess,
       {{"", {attr("TD", "/Headers [(h)]")}}, {"", {"TH /ID (h)"}}},
       {}},
      {"PDF/UA-1: header cells without Scope in a table tied by Headers",
       kPdfUA1,
       {{"", {"TH", "TH /ID (x)"}},
        {"", {attr("TD", "/Headers [(y)]"), attr("TD", "/Headers [(y)]")}}},
       {}},
      {"access: header cells without Scope in a table tied by Headers",
       kAccess,
       {{"", {"TH", "TH /ID (x)"}},
        {"", {attr("TD", "/Headers [(y)]"), attr("TD", "/Headers [(y)]")}}},
       {{455, 0, 0}, {455, 0, 1}}},
      {"PDF/UA-1: one TD without Headers",
       kPdfUA1,
       {{"", {"TH", kColumn}}, {"", {attr("TD", "/Headers [(y)]"), "TD"}}},
       {{455, 0, 0}}},
      {"PDF/UA-2: no 455",
       kPdfUA2,
       {{"", {"TH", "TH /ID (x)"}}, {"", {"TD", "TD"}}},
       {{460, 1, 0}, {460, 1, 1}}},
      {"an empty corner cell", kPdfUA1, {{"", {"TD /K []", kColumn}}, {"", {kRowTH, "TD"}}}, {}},
      {"a corner cell with content",
       kPdfUA1,
       {{"", {"TD", kColumn}}, {"", {kRowTH, "TD"}}},
       {{460, 0, 0}}},
      {"a cell whose content lies in a kid element",
       kPdfUA1,
       {{"", {"TD /K << /Type /StructElem /S /P /K 9 >>", kColumn}}, {"", {kRowTH, "TD"}}},
       {{460, 0, 0}}},
      {"a cell with a marked-content reference",
       kPdfUA1,
       {{"", {"TD /K << /Type /MCR /MCID 9 >>", kColumn}}, {"", {kRowTH, "TD"}}},
       {{460, 0, 0}}},
      {"rows of THead, TBody and TFoot in /K order",
       kPdfUA1,
       {{"TBody", {kColumn, kColumn}},
        {"THead", {kColumn, kColumn, kColumn}},
        {"TFoot", {"TD", "TD"}}},
       {{454, 1, -1}, {314, -1, -1}}},
      {"rows of one group",
       kPdfUA1,
       {{"TBody", {kColumn, kColumn}}, {"TBody", {"TD", "TD"}}, {"TBody", {"TD"}}},
       {{454, 2, -1}, {314, -1, -1}}},
      {"a cell role-mapped to TD is not seen",
       kPdfUA1,
       {{"", {kColumn, kColumn, kColumn}}, {"", {"TD", "TD", "Cell"}}},
       {{454, 1, -1}, {314, -1, -1}},
       "/RoleMap << /Cell /TD >>"},
      {"RowSpan 1000000000 is cut to the rows left",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Row /RowSpan 1000000000"), kColumn}}, {"", {"TD"}}},
       {}},
      {"RowSpan 1000000000 in the last row",
       kPdfUA1,
       {{"", {kColumn, kColumn}}, {"", {attr("TD", "/RowSpan 1000000000"), "TD"}}},
       {}},
      {"ColSpan -5 and RowSpan 0 count as 1",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Column /ColSpan -5"), attr("TH", "/Scope /Column /RowSpan 0")}},
        {"", {"TD", "TD"}}},
       {}},
      {"ColSpan 1000000000 is cut to the table's cells",
       kPdfUA1,
       {{"", {attr("TH", "/Scope /Column /ColSpan 1000000000")}}, {"", {"TD", "TD", "TD"}}},
       {{454, 1, -1}, {314, -1, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    const Table t = make_table(c.rows, c.root);
    std::vector<std::pair<int32_t, int32_t>> want;
    for (const At& a : c.found)
      want.emplace_back(a.code, a.row < 0    ? t.table
                                : a.cell < 0 ? t.rows[size_t(a.row)]
                                             : t.cells[size_t(a.row)][size_t(a.cell)]);
    EXPECT_EQ(table_findings(t, c.mode), want);
  }
}

// Under debug bit 0x8 an irregular row is traced with its number, its width and row 0's.
TEST(TableCheck, IrregularRowTrace) {
  vtest::DebugCapture debug;
  struct Word {
    uint32_t old;
    Word() : old(debug_word()) { set_debug_word(0x8); }
    ~Word() { set_debug_word(old); }
  } word;
  Host host;
  const Table t = make_table({{"", {kColumn, kColumn, kColumn}}, {"", {"TD", "TD"}}});
  table_findings(t, kPdfUA1);
  EXPECT_NE(debug.text().find("Irregular table row 1, length 2 (row0: 3)\n"), std::string::npos)
      << debug.text();
}

// A long table whose header cells are all named by the data cells below them: checked in one
// pass over the IDs (no 455, no 460).
TEST(TableCheck, ManyNamedHeaders) {
  std::vector<Row> rows(2);
  for (int i = 0; i < 500; ++i) {
    const std::string id = "(h" + std::to_string(i) + ")";
    rows[0].cells.push_back("TH /ID " + id);
    rows[1].cells.push_back(attr("TD", "/Headers [" + id + "]"));
  }
  Host host;
  EXPECT_TRUE(table_findings(make_table(rows), kAccess).empty());
}

} // namespace
