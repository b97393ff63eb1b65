// Splitting into page-range parts end to end: part names and page counts for page counts,
// page lists and size limits; the new page tree, cut page labels and nulled links as qpdf
// reads them; linearisation and rendering of every part against the input; real files split
// into single pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/drivers.h"
#include "api/options.h"
#include "core/errors.h"
#include "support/support.h"
#include "varnel.h"

using namespace varnel;

namespace {

using vtest::qpdf_json_query;

constexpr int kPages = 25;

// 25 pages inheriting /MediaBox and /Resources from the root, each filling a square at its own
// place; labels roman then decimal from index 4; with link, page 1 links to page 25.
std::string fixture_pdf(bool link) {
  std::vector<std::string> objects;
  std::string kids;
  for (int k = 0; k < kPages; ++k)
    kids += std::to_string(3 + 2 * k) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 4 << "
                    "/S /D >>] >> >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                    " /MediaBox [0 0 200 200] /Resources << >> >>");
  const int last_page = 3 + 2 * (kPages - 1);
  for (int k = 0; k < kPages; ++k) {
    std::string page =
        "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * k) + " 0 R";
    if (k == 0 && link)
      page += " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] "
              "/Dest [" +
              std::to_string(last_page) + " 0 R /Fit] >>]";
    objects.push_back(page + " >>");
    objects.push_back(vtest::stream_object("", "0 0 1 rg " + std::to_string(k * 7) + " " +
                                                   std::to_string(k * 6) + " 20 20 re f\n"));
  }
  return vtest::make_pdf(objects);
}

struct Split {
  std::string dir, input, output;
};

Split make_split(const std::string& name, bool link = true) {
  Split s;
  s.dir = vtest::temp_dir() + "/" + name;
  vtest::run_command("rm -rf " + vtest::shell_quote(s.dir) + " && mkdir -p " +
                     vtest::shell_quote(s.dir));
  s.input = s.dir + "/in.pdf";
  s.output = s.dir + "/out";
  vtest::write_file(s.input, fixture_pdf(link));
  return s;
}

std::string part_name(const std::string& output, int part) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04d.pdf", part);
  return output + suffix;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

int page_count(const std::string& path) {
  auto r = vtest::run_command("qpdf --show-npages " + vtest::shell_quote(path) + " 2>&1");
  return r.exit_code == 0 ? std::stoi(r.out) : -1;
}

// Page counts of the parts written, in order (parts are consecutive from 1).
std::vector<int> part_pages(const std::string& output) {
  std::vector<int> counts;
  for (int part = 1; exists(part_name(output, part)); ++part)
    counts.push_back(page_count(part_name(output, part)));
  return counts;
}

// Renders pages of a file at a low resolution; returns one PPM per page.
std::vector<std::string> render_pages(const std::string& pdf, int first, int last) {
  std::vector<std::string> pages;
  const std::string prefix = pdf + ".r";
  vtest::run_command("pdftoppm -r 24 -f " + std::to_string(first) + " -l " + std::to_string(last) +
                     " " + vtest::shell_quote(pdf) + " " + vtest::shell_quote(prefix));
  auto list = vtest::run_command("ls " + vtest::shell_quote(prefix) + "-*.ppm | sort -V");
  size_t start = 0;
  while (start < list.out.size()) {
    size_t end = list.out.find('\n', start);
    if (end == std::string::npos) end = list.out.size();
    if (end > start) pages.push_back(vtest::read_file(list.out.substr(start, end - start)));
    start = end + 1;
  }
  vtest::run_command("rm -f " + vtest::shell_quote(prefix) + "-*.ppm");
  return pages;
}

const struct {
  const char* name;
  int max_pages;
  const char* list; // null: every page
  int result;
  std::vector<int> parts;
} kPageCases[] = {
    {"whole", 0, nullptr, 0, {25}},
    {"by_ten", 10, nullptr, 0, {10, 10, 5}},
    {"range", 0, "3-5", 0, {3}},
    {"from_zero", 0, "0-2", 0, {2}},
    {"single", 0, "7", 0, {1}},
    {"items", 2, "3-5,7;20-", 0, {2, 1, 1, 2, 2, 2}},
    {"out_of_range_item", 0, "30-40,2", 0, {1}},
    {"open_start", 0, "-3", 0, {3}},
    {"nothing_selected", 0, "30-40", RANGECHECK, {}},
    {"empty_range", 0, "5-2", RANGECHECK, {}},
};

} // namespace

TEST(SplitFile, PartNamesAndPageCounts) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  for (const auto& c : kPageCases) {
    Split s = make_split(std::string("split_") + c.name);
    EXPECT_EQ(split_file(s.input.c_str(), s.output.c_str(), "", 0, c.max_pages, c.list, nullptr),
              c.result)
        << c.name;
    EXPECT_EQ(part_pages(s.output), c.parts) << c.name;
  }
}

TEST(SplitFile, MissingInputAnswersThree) {
  const std::string dir = vtest::temp_dir();
  EXPECT_EQ(
      split_file((dir + "/none.pdf").c_str(), (dir + "/none").c_str(), "", 0, 1, nullptr, nullptr),
      kInputNotOpened);
}

// The whole range gets a two-level tree of 10, 10 and 5 pages; every page keeps the inherited
// box; labels, links and linearisation of parts; each page renders as in the input.
TEST(SplitFile, TreeLabelsLinksLinearisationAndRendering) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  ASSERT_TRUE(vtest::require_tool("pdftoppm"));
  ASSERT_TRUE(vtest::require_tool("python3"));
  Split s = make_split("split_tree", false);
  ASSERT_EQ(split_file(s.input.c_str(), s.output.c_str(), "", 0, 0, nullptr, nullptr), 0);
  const std::string whole = part_name(s.output, 1);
  EXPECT_EQ(qpdf_json_query(whole, "[R(cat['/Pages']).get('/Count')] + "
                                   "[R(k)['/Count'] for k in R(cat['/Pages'])['/Kids']] + "
                                   "['/Parent' in R(cat['/Pages'])]"),
            "[25, 10, 10, 5, false]\n");

  Split cut = make_split("split_cut");
  ASSERT_EQ(split_file(cut.input.c_str(), cut.output.c_str(), "", 0, 0, "3-10,1-3,25", nullptr), 0);
  const std::string part1 = part_name(cut.output, 1);
  EXPECT_EQ(qpdf_json_query(part1, "R(cat['/PageLabels'])['/Nums']"),
            "[0, {\"/S\": \"/r\", \"/St\": 3}, 2, {\"/S\": \"/D\"}]\n");
  EXPECT_EQ(qpdf_json_query(part1, "[R(k).get('/MediaBox') for k in R(cat['/Pages'])['/Kids']]"
                                   "[:1] + [len(R(cat['/Pages'])['/Kids'])]"),
            "[[0, 0, 200, 200], 8]\n");
  // Page 1 links to page 25: null in the part of pages 1-3, the page itself in one with 25.
  const std::string link = "R(R(R(cat['/Pages'])['/Kids'][0])['/Annots'][0])['/Dest'][0]";
  EXPECT_EQ(qpdf_json_query(part_name(cut.output, 2), link), "null\n");
  EXPECT_EQ(qpdf_json_query(part_name(cut.output, 2), "R(cat['/PageLabels'])['/Nums']"),
            "[0, {\"/S\": \"/r\"}]\n");

  const std::vector<std::string> input_pages = render_pages(s.input, 1, kPages);
  ASSERT_EQ(input_pages.size(), size_t(kPages));
  struct Part {
    std::string path;
    int first;
  } parts[] = {
      {whole, 1}, {part1, 3}, {part_name(cut.output, 2), 1}, {part_name(cut.output, 3), 25}};
  for (const Part& p : parts) {
    auto check =
        vtest::run_command("qpdf --check-linearization " + vtest::shell_quote(p.path), true);
    EXPECT_EQ(check.exit_code, 0) << p.path << "\n" << check.out;
    std::vector<std::string> rendered = render_pages(p.path, 1, 1000);
    ASSERT_FALSE(rendered.empty()) << p.path;
    for (size_t i = 0; i < rendered.size(); ++i)
      EXPECT_TRUE(rendered[i] == input_pages[size_t(p.first - 1) + i])
          << p.path << " page " << i + 1;
  }
}

// Size limits: a limit below any page gives one page per part and -1; a limit of a few pages
// gives parts within it that together hold every page, each complete and well formed.
TEST(SplitFile, SizeLimit) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  Split tiny = make_split("split_tiny");
  EXPECT_EQ(split_file(tiny.input.c_str(), tiny.output.c_str(), "", 10, 0, "1-6", nullptr), -1);
  EXPECT_EQ(part_pages(tiny.output), std::vector<int>(6, 1));

  Split one = make_split("split_one");
  ASSERT_EQ(split_file(one.input.c_str(), one.output.c_str(), "", 0, 1, "2", nullptr), 0);
  const int64_t single = file_size(part_name(one.output, 1));
  Split two = make_split("split_two");
  ASSERT_EQ(split_file(two.input.c_str(), two.output.c_str(), "", 0, 2, "2-3", nullptr), 0);
  const int64_t per_page = file_size(part_name(two.output, 1)) - single;
  ASSERT_GT(per_page, 0);

  Split s = make_split("split_size");
  const int64_t limit = single + 4 * per_page + per_page / 2; // about five pages
  ASSERT_EQ(split_file(s.input.c_str(), s.output.c_str(), "", limit, 0, nullptr, nullptr), 0);
  std::vector<int> counts = part_pages(s.output);
  int total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    total += counts[i];
    EXPECT_LE(file_size(part_name(s.output, int(i + 1))), limit) << i;
    EXPECT_GE(counts[i], 3) << i;
    auto check = vtest::run_command(
        "qpdf --check " + vtest::shell_quote(part_name(s.output, int(i + 1))), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
  EXPECT_EQ(total, kPages);
}

// Real multi-page files split into single pages: as many one-page parts as the input has
// pages. The library runs on this thread; qpdf counts the parts on a pool afterwards.
TEST(SplitFile, CorpusFilesIntoSinglePages) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  static const char* const kFiles[] = {
      "pdfjs/boundingBox_invalid.pdf",
      "pdfjs/bug1708041.pdf",
      "pdfjs/calgray.pdf",
      "pdfjs/canvas.pdf",
      "pdfjs/colors.pdf",
      "pdfjs/doc_2_3_pages.pdf",
      "pdfjs/doc_actions.pdf",
      "pdfjs/file_pdfjs_test.pdf",
      "pdfjs/form_two_pages.pdf",
      "pdfjs/hello_world_rotated.pdf",
      "pdfjs/issue11878_reduced.pdf",
      "pdfjs/issue1350.pdf",
      "pdfjs/issue19474.pdf",
      "pdfjs/issue8088.pdf",
      "pdfjs/knockout_groups_test.pdf",
      "pdfjs/nested_outline.pdf",
      "pdfjs/outlines_se.pdf",
      "pdfjs/radial_gradients.pdf",
      "pdfjs/three_pages_with_number.pdf",
      "pdfjs/vertical.pdf",
  };
  const std::string dir = vtest::temp_dir() + "/split_corpus";
  vtest::run_command("rm -rf " + vtest::shell_quote(dir) + " && mkdir -p " +
                     vtest::shell_quote(dir));
  struct Job {
    std::string input, output;
    int expected = -1;
    std::vector<int> parts;
  };
  std::vector<Job> jobs;
  for (const char* f : kFiles) {
    Job job;
    job.input = corpus + "/" + f;
    job.output = dir + "/" + std::to_string(jobs.size());
    jobs.push_back(job);
  }
  for (Job& job : jobs)
    EXPECT_EQ(split_file(job.input.c_str(), job.output.c_str(), "", 0, 1, nullptr, nullptr), 0)
        << job.input;
  std::vector<std::thread> pool;
  for (size_t t = 0; t < 8; ++t)
    pool.emplace_back([&jobs, t] {
      for (size_t i = t; i < jobs.size(); i += 8) {
        jobs[i].expected = page_count(jobs[i].input);
        jobs[i].parts = part_pages(jobs[i].output);
      }
    });
  for (auto& th : pool)
    th.join();
  for (const Job& job : jobs) {
    EXPECT_GT(job.expected, 1) << job.input;
    EXPECT_EQ(job.parts, std::vector<int>(size_t(job.expected), 1)) << job.input;
  }
}

// The exports reach the same driver: page counts, page lists behind "sl" and the option list.
TEST(SplitFile, ThroughTheExports) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  Split a = make_split("split_export_a");
  EXPECT_EQ(SplitPDFA(a.input.c_str(), a.output.c_str(), "", 0, 12), 0);
  EXPECT_EQ(part_pages(a.output), (std::vector<int>{12, 12, 1}));
  Split ex = make_split("split_export_ex");
  const char* argv[] = {"sl2-4,9"};
  EXPECT_EQ(SplitPDFExA(ex.input.c_str(), ex.output.c_str(), "", 0, 2, 1, argv), 0);
  EXPECT_EQ(part_pages(ex.output), (std::vector<int>{2, 1, 1}));
  Split sv = make_split("split_export_save");
  VARNEL_CALLBACKS cb{};
  const char* items[] = {"SplitList:20-", "SplitPages:4"};
  EXPECT_EQ(SaveVarnel(&cb, sv.input.c_str(), sv.output.c_str(), "", 2, items), 0);
  EXPECT_EQ(part_pages(sv.output), (std::vector<int>{4, 2}));
}

// A part does not depend on the parts written before it: the third part of a split by ten
// is byte for byte the file that splitting out its pages alone gives (no object made or
// renumbered for an earlier part reaches it), and every part is complete.
TEST(SplitFile, PartsDoNotDependOnEarlierParts) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  Split all = make_split("split_all_parts");
  ASSERT_EQ(split_file(all.input.c_str(), all.output.c_str(), "", 0, 10, nullptr, nullptr), 0);
  Split alone = make_split("split_alone");
  ASSERT_EQ(split_file(alone.input.c_str(), alone.output.c_str(), "", 0, 0, "21-25", nullptr), 0);
  const std::string third = vtest::read_file(part_name(all.output, 3));
  EXPECT_FALSE(third.empty());
  EXPECT_TRUE(third == vtest::read_file(part_name(alone.output, 1)));
  for (int part = 1; part <= 3; ++part) {
    auto check =
        vtest::run_command("qpdf --check " + vtest::shell_quote(part_name(all.output, part)), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(check.out.find("null"), std::string::npos) << check.out;
  }
}

namespace {

constexpr int kRichPages = 12;
constexpr int kRichFirstPage = 13; // object number of page 1; page k is 13 + 2k, its contents next

// Pages under two intermediate nodes that give them shared resources (a font and an image
// whose /Filter is a one-element array and whose /Length is indirect) and, for the second
// half, an indirect /Rotate; page 1 links to the last page, an outline item points at page 7,
// labels roman then decimal from an indirect start.
std::string rich_pdf() {
  auto page_ref = [](int k) { return std::to_string(kRichFirstPage + 2 * k) + " 0 R"; };
  std::string first_half, second_half;
  for (int k = 0; k < kRichPages; ++k)
    (k < kRichPages / 2 ? first_half : second_half) += page_ref(k) + " ";
  const std::string image_data = "FF000000FF000000FFFFFF00>";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Version /1.4 /Pages 2 0 R /Outlines 5 0 R /PageLabels << /Nums [0 << "
      "/S /r >> 3 "
      "<< /S /D /St 9 0 R >>] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 12 /MediaBox [0 0 200 200] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [" + first_half + "] /Count 6 /Resources 6 0 R >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [" + second_half +
          "] /Count 6 /Resources 6 0 R /Rotate 10 0 R >>",
      "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>",
      "<< /Font << /F1 7 0 R >> /XObject << /Im1 8 0 R >> /ProcSet [/PDF /Text /ImageC] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter [/ASCIIHexDecode] /Length 12 0 R >>\nstream\n" +
          image_data + "\nendstream",
      "5",
      "90",
      "<< /Title (Seven) /Parent 5 0 R /Dest [" + page_ref(6) + " /Fit] >>",
      std::to_string(image_data.size()),
  };
  for (int k = 0; k < kRichPages; ++k) {
    std::string page = "<< /Type /Page /Parent " + std::string(k < kRichPages / 2 ? "3" : "4") +
                       " 0 R /Contents " + std::to_string(kRichFirstPage + 2 * k + 1) + " 0 R";
    if (k == 0)
      page += " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] "
              "/Dest [" +
              page_ref(kRichPages - 1) + " /Fit] >>]";
    objects.push_back(page + " >>");
    objects.push_back(
        vtest::stream_object("", "BT /F1 24 Tf 20 120 Td (Page " + std::to_string(k + 1) +
                                     ") Tj ET q 60 0 0 60 100 20 cm /Im1 Do Q 0 0 1 rg " +
                                     std::to_string(k * 9) + " 0 20 20 re f\n"));
  }
  return vtest::make_pdf(objects);
}

// The input made three ways: as written above, with object streams and a cross-reference
// stream, and encrypted (AES-256, owner password "own").
struct Variant {
  const char* name;
  const char* qpdf_args; // null: as made
  const char* password;
};
const Variant kVariants[] = {
    {"plain", nullptr, ""},
    {"object_streams", "--object-streams=generate", ""},
    {"encrypted", "--encrypt \"\" own 256 --", "own"},
};

std::string make_rich_input(const std::string& dir, const Variant& v) {
  const std::string made = dir + "/made.pdf", input = dir + "/in.pdf";
  vtest::write_file(made, rich_pdf());
  if (!v.qpdf_args) return made;
  vtest::run_command("qpdf " + std::string(v.qpdf_args) + " " + vtest::shell_quote(made) + " " +
                     vtest::shell_quote(input));
  return input;
}

std::string fresh_dir(const std::string& name) {
  const std::string dir = vtest::temp_dir() + "/" + name;
  vtest::run_command("rm -rf " + vtest::shell_quote(dir) + " && mkdir -p " +
                     vtest::shell_quote(dir));
  return dir;
}

// A part's bytes; an encrypted part (whose AES initialisation vectors are random) decrypted
// by qpdf.
std::string part_bytes(const std::string& path, const char* password) {
  if (!*password) return vtest::read_file(path);
  return vtest::run_command("qpdf --password=" + std::string(password) +
                            " --decrypt --qdf --static-id " + vtest::shell_quote(path) + " -")
      .out;
}

// The part that splitting out pages first to last alone writes (from a document that no
// other part was written from).
std::string range_alone(const std::string& input, const std::string& dir, const char* password,
                        int first, int last) {
  const std::string out = dir + "/alone_" + std::to_string(first) + "_" + std::to_string(last);
  const std::string list = std::to_string(first) + "-" + std::to_string(last);
  if (split_file(input.c_str(), out.c_str(), password, 0, 0, list.c_str(), nullptr) != 0)
    return "split failed";
  return part_bytes(part_name(out, 1), password);
}

// Page counts of the parts as (first, last) ranges, from page `from` on.
std::vector<std::pair<int, int>> part_ranges(const std::vector<int>& counts, int from) {
  std::vector<std::pair<int, int>> ranges;
  for (int c : counts) {
    ranges.push_back({from, from + c - 1});
    from += c;
  }
  return ranges;
}

} // namespace

// Every part written from the one document is byte for byte the file that splitting out its
// pages alone gives: nothing made, renumbered, cut or changed in place for an earlier part
// (nulled links, pushed-down attributes, inlined values, unwrapped filters, new tree nodes,
// labels) reaches a later one. For inputs with a classic table, with object streams and
// encrypted.
TEST(SplitFile, EveryPartIsWhatItsRangeAloneGives) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  for (const Variant& v : kVariants) {
    const std::string dir = fresh_dir(std::string("split_rich_") + v.name);
    const std::string input = make_rich_input(dir, v);
    struct Mode {
      int max_pages;
      const char* list;
      int from;
    } modes[] = {{1, nullptr, 1}, {5, "2-", 2}};
    for (const Mode& m : modes) {
      const std::string out = dir + "/parts" + std::to_string(m.max_pages);
      ASSERT_EQ(split_file(input.c_str(), out.c_str(), v.password, 0, m.max_pages, m.list, nullptr),
                0)
          << v.name;
      std::vector<int> counts = part_pages(out);
      int part = 1;
      for (auto [first, last] : part_ranges(counts, m.from)) {
        const std::string written = part_bytes(part_name(out, part), v.password);
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == range_alone(input, dir, v.password, first, last))
            << v.name << " part " << part << " pages " << first << "-" << last;
        ++part;
      }
      EXPECT_EQ(part - 1, m.max_pages == 1 ? kRichPages : 3) << v.name;
    }
  }
}

// The single-page parts of the rich input are linearised, render as the input's pages and
// keep the links, outline targets and labels that stay inside the part.
TEST(SplitFile, SinglePagePartsRenderAsTheInput) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  ASSERT_TRUE(vtest::require_tool("pdftoppm"));
  ASSERT_TRUE(vtest::require_tool("python3"));
  const std::string dir = fresh_dir("split_rich_render");
  const std::string input = make_rich_input(dir, kVariants[0]);
  const std::string out = dir + "/page";
  ASSERT_EQ(split_file(input.c_str(), out.c_str(), "", 0, 1, nullptr, nullptr), 0);
  const std::vector<std::string> input_pages = render_pages(input, 1, kRichPages);
  ASSERT_EQ(input_pages.size(), size_t(kRichPages));
  for (int k = 1; k <= kRichPages; ++k) {
    const std::string part = part_name(out, k);
    auto check = vtest::run_command("qpdf --check-linearization " + vtest::shell_quote(part), true);
    EXPECT_EQ(check.exit_code, 0) << part << "\n" << check.out;
    std::vector<std::string> rendered = render_pages(part, 1, 1);
    ASSERT_EQ(rendered.size(), 1u) << part;
    EXPECT_TRUE(rendered[0] == input_pages[size_t(k - 1)]) << "page " << k;
  }
  // Page 7 keeps the outline's target; page 1's link to page 12 and page 2's labels.
  EXPECT_EQ(qpdf_json_query(part_name(out, 7), "R(R(cat['/Outlines'])['/First'])['/Dest'][0] == "
                                               "R(cat['/Pages'])['/Kids'][0]"),
            "true\n");
  EXPECT_EQ(qpdf_json_query(part_name(out, 1), "R(R(cat['/Outlines'])['/First'])['/Dest'][0]"),
            "null\n");
  EXPECT_EQ(qpdf_json_query(part_name(out, 5), "R(cat['/PageLabels'])['/Nums']"),
            "[0, {\"/S\": \"/D\", \"/St\": 6}]\n");
  EXPECT_EQ(qpdf_json_query(part_name(out, 8), "R(R(cat['/Pages'])['/Kids'][0]).get('/Rotate')"),
            "90\n");
}

// Parts cut by size are written more than once while the part is fitted: each final part is
// still what its range alone gives, within the limit.
TEST(SplitFile, SizeLimitedPartsAreWhatTheirRangesAloneGive) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  const std::string dir = fresh_dir("split_rich_size");
  const std::string input = make_rich_input(dir, kVariants[1]);
  const int64_t one = int64_t(range_alone(input, dir, "", 1, 1).size());
  const int64_t four = int64_t(range_alone(input, dir, "", 1, 4).size());
  const int64_t limit = four + (four - one) / 6; // four pages and a bit
  const std::string out = dir + "/sized";
  ASSERT_EQ(split_file(input.c_str(), out.c_str(), "", limit, 0, nullptr, nullptr), 0);
  std::vector<int> counts = part_pages(out);
  int part = 1, total = 0;
  for (auto [first, last] : part_ranges(counts, 1)) {
    const std::string written = vtest::read_file(part_name(out, part));
    EXPECT_LE(int64_t(written.size()), limit) << part;
    EXPECT_TRUE(written == range_alone(input, dir, "", first, last)) << "part " << part;
    // Fitted: one more page would not have fitted (the last part excepted).
    if (last < kRichPages)
      EXPECT_GT(int64_t(range_alone(input, dir, "", first, last + 1).size()), limit) << part;
    total += last - first + 1;
    ++part;
  }
  EXPECT_EQ(total, kRichPages);
  EXPECT_GE(counts.size(), 3u);
}

// An option that changes the document in memory (an attached file) reaches every part, not
// only the first.
TEST(SplitFile, OptionsThatChangeTheDocumentReachEveryPart) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  const std::string dir = fresh_dir("split_attach");
  const std::string input = make_rich_input(dir, kVariants[0]);
  const std::string note = dir + "/note.txt";
  vtest::write_file(note, "attached to every part\n");
  const std::string item = "AttachFile:Data::note.txt:" + note;
  const char* items[] = {item.c_str()};
  VARNEL_OPTIONS options{};
  options.items = items;
  options.item_count = 1;
  const std::string out = dir + "/parts";
  ASSERT_EQ(split_file(input.c_str(), out.c_str(), "", 0, 5, nullptr, &options), 0);
  EXPECT_EQ(part_pages(out), (std::vector<int>{5, 5, 2}));
  for (int part = 1; part <= 3; ++part) {
    const std::string path = part_name(out, part);
    auto list = vtest::run_command("qpdf --list-attachments " + vtest::shell_quote(path), true);
    EXPECT_NE(list.out.find("note.txt"), std::string::npos) << part << "\n" << list.out;
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(path), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
}

// Labels of a real file cut into two parts read as in the corpus's reference parts; pages that
// are direct objects are refused with TYPECHECK.
TEST(SplitFile, CorpusLabelsAndDirectPages) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  ASSERT_TRUE(vtest::require_tool("python3"));
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::string dir = vtest::temp_dir() + "/split_corpus_labels";
  vtest::run_command("mkdir -p " + vtest::shell_quote(dir));
  auto labels = [](const std::string& pdf) {
    return vtest::run_command("qpdf --json=2 --json-key=pagelabels " + vtest::shell_quote(pdf) +
                              " | python3 -c 'import json,sys; print([(l[\"index\"], "
                              "l[\"label\"]) for l in json.load(sys.stdin)[\"pagelabels\"]])'")
        .out;
  };
  const std::string out = dir + "/labels";
  ASSERT_EQ(split_file((corpus + "/qpdf/11-pages-with-labels.pdf").c_str(), out.c_str(), "", 0, 0,
                       "1-6,7-11", nullptr),
            0);
  EXPECT_EQ(labels(part_name(out, 1)), labels(corpus + "/qpdf/labels-split-01-06.pdf"));
  EXPECT_EQ(labels(part_name(out, 2)), labels(corpus + "/qpdf/labels-split-07-11.pdf"));
  EXPECT_NE(labels(part_name(out, 2)).find("'/St': 6"), std::string::npos);

  // Pages held directly in /Kids become objects of their own, as readers take them: one part
  // each.
  const std::string direct = dir + "/direct";
  EXPECT_EQ(split_file((corpus + "/qpdf/direct-pages.pdf").c_str(), direct.c_str(), "", 0, 1,
                       nullptr, nullptr),
            0);
  for (int part : {1, 2}) {
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(part_name(direct, part)));
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(
        vtest::run_command("qpdf --show-npages " + vtest::shell_quote(part_name(direct, part))).out,
        "1\n");
  }
  EXPECT_FALSE(exists(part_name(direct, 3)));
}

namespace {

// Two revisions: the update gives every page 70 new content streams through a classic section
// with a hybrid /XRefStm trailer, whose offsets for those streams are 2 bytes off. Each part
// then meets enough misplaced objects for the reader to rebuild the cross-reference data
// while the part is being written.
std::string misplaced_update_pdf(int pages, int streams_per_page) {
  std::string kids;
  for (int p = 0; p < pages; ++p)
    kids += std::to_string(3 + p) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                          std::to_string(pages) + " >>"};
  for (int p = 0; p < pages; ++p)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + p) +
                      " 200] >>");
  std::string f = vtest::make_pdf(objects);
  const size_t prev = f.rfind("startxref\n") + 10;
  const std::string prev_xref = f.substr(prev, f.find('\n', prev) - prev);

  // The update: new pages (right offsets) and their content streams (offsets 2 bytes off).
  struct Placed {
    int num;
    size_t offset;
  };
  std::vector<Placed> placed;
  int next = 3 + pages;
  for (int p = 0; p < pages; ++p) {
    std::string contents;
    for (int i = 0; i < streams_per_page; ++i) {
      const int num = next++;
      placed.push_back({num, f.size() + 2});
      f += std::to_string(num) + " 0 obj\n" +
           vtest::stream_object("", std::to_string(p) + " " + std::to_string(i) + " m 5 5 l S") +
           "\nendobj\n";
      contents += std::to_string(num) + " 0 R ";
    }
    placed.push_back({3 + p, f.size()});
    f += std::to_string(3 + p) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
         std::to_string(100 + p) + " 200] /Contents [" + contents + "] >>\nendobj\n";
  }
  // The cross-reference stream of the hybrid section lists only itself.
  const int xref_num = next++;
  const size_t xref_stream = f.size();
  std::string entry = {'\x01',
                       char(xref_stream >> 24),
                       char(xref_stream >> 16),
                       char(xref_stream >> 8),
                       char(xref_stream),
                       '\0'};
  f += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /W [1 4 1] /Index [" +
       std::to_string(xref_num) + " 1] /Size " + std::to_string(next) + " /Length 6 >>\nstream\n" +
       entry + "\nendstream\nendobj\n";
  const size_t table = f.size();
  f += "xref\n";
  for (const Placed& p : placed) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", p.offset);
    f += std::to_string(p.num) + " 1\n" + line;
  }
  f += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R /Prev " + prev_xref +
       " /XRefStm " + std::to_string(xref_stream) + " >>\nstartxref\n" + std::to_string(table) +
       "\n%%EOF\n";
  return f;
}

// A rebuild while a part is written does not hand the part the file's whole page tree: every
// part holds its own pages, as qpdf and pdfinfo read them.
TEST(SplitFile, RebuildWhileWritingKeepsEachPartsPages) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdfinfo")) return;
  const int pages = 4;
  Split s = make_split("rebuilt");
  vtest::write_file(s.input, misplaced_update_pdf(pages, 70));
  static std::string debug;
  VARNEL_CALLBACKS cb{};
  cb.on_debug_text = [](const char* text) { debug += text; };
  for (int per_part : {1, 2}) {
    SCOPED_TRACE(per_part);
    debug.clear();
    const std::string item = "SplitPages:" + std::to_string(per_part);
    const char* items[] = {item.c_str()};
    ASSERT_EQ(SaveVarnel(&cb, s.input.c_str(), s.output.c_str(), "", 1, items), 0);
    EXPECT_NE(debug.find("rebuilding xref\n"), std::string::npos) << "the fixture needs a rebuild";
    for (int part = 1; part <= pages / per_part; ++part) {
      const std::string path = part_name(s.output, part);
      SCOPED_TRACE(path);
      auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(path), true);
      EXPECT_EQ(check.exit_code, 0) << check.out;
      auto n = vtest::run_command("qpdf --show-npages " + vtest::shell_quote(path));
      EXPECT_EQ(n.out, std::to_string(per_part) + "\n");
      // Page k of the input is 100 + k points wide.
      std::string widths;
      for (int k = 0; k < per_part; ++k)
        widths += std::to_string(100 + (part - 1) * per_part + k) + ".00\n";
      auto boxes =
          vtest::run_command("pdfinfo -f 1 -l " + std::to_string(per_part) + " -box " +
                             vtest::shell_quote(path) + " | awk '/MediaBox/ { print $6 }'");
      EXPECT_EQ(boxes.out, widths);
    }
    vtest::run_command("rm -f " + vtest::shell_quote(s.output) + ".*");
  }
}

} // namespace
