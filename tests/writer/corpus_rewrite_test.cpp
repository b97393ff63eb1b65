// Real files rewritten by the plain writer in each of its forms, judged by qpdf (structure,
// page count) and pdftoppm (the first pages rendered pixel for pixel like the input's).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/rewrite_driver.h"
#include "support/support.h"

namespace {

struct Sample {
  const char* path; // below the corpus folder
  const char* password;
};

// Object streams, hybrid and cross-reference-stream files, encrypted files of every
// revision, damaged files and real-world files of many producers.
const Sample kSamples[] = {
    {"qpdf/11-pages.pdf", ""},
    {"qpdf/20-pages.pdf", "user"},
    {"qpdf/V4.pdf", ""},
    {"qpdf/V4-aes.pdf", ""},
    {"qpdf/V4-aes-clearmeta.pdf", ""},
    {"qpdf/enc-R2,V1,U=view,O=master.pdf", "view"},
    {"qpdf/enc-R3,V2,U=view,O=master.pdf", "view"},
    {"qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "view"},
    {"qpdf/enc-R2,V1.pdf", ""},
    {"qpdf/enc-R3,V2.pdf", ""},
    {"qpdf/encrypted-with-images.pdf", ""},
    {"qpdf/enc-XI-R6,V5,O=master.pdf", ""},
    {"qpdf/invalid-id-xref.pdf", ""}, // encrypted, no /ID
    {"qpdf/c-object-streams.pdf", ""},
    {"qpdf/c-linearized.pdf", ""},
    {"qpdf/c-ignore-xref-streams.pdf", ""},
    {"qpdf/compress-objstm-xref.pdf", ""},
    {"qpdf/big-ostream.pdf", ""},
    {"qpdf/append-xref-loop.pdf", ""},
    {"qpdf/bad-xref-entry.pdf", ""},
    {"qpdf/bad-token-startxref.pdf", ""},
    {"qpdf/bad-data.pdf", ""},
    {"qpdf/bad-jpeg.pdf", ""},
    {"qpdf/bad1.pdf", ""},
    {"qpdf/bad12.pdf", ""},
    {"qpdf/bad23.pdf", ""},
    {"qpdf/damaged-stream.pdf", ""},
    {"qpdf/damaged-inline-image.pdf", ""},
    {"qpdf/dangling-refs.pdf", ""},
    {"qpdf/dangling-bad-xref.pdf", ""},
    {"qpdf/endobj-at-eol.pdf", ""},
    {"qpdf/empty-stream-uncompressed.pdf", ""},
    {"qpdf/extra-header-lin-newline.pdf", ""},
    {"qpdf/eof-in-inline-image.pdf", ""},
    {"qpdf/direct-outlines.pdf", ""},
    {"qpdf/11-pages-with-labels.pdf", ""},
    {"qpdf/annotations-rotated-90.pdf", ""},
    {"qpdf/appearances-1.pdf", ""},
    {"pdfjs/TAMReview.pdf", ""},
    {"pdfjs/alphatrans.pdf", ""},
    {"pdfjs/annotation-highlight.pdf", ""},
    {"pdfjs/bitmap-symbol-textrefine.pdf", ""},
    {"pdfjs/bug1027533.pdf", ""},
    {"pdfjs/bug1200096.pdf", ""},
    {"pdfjs/bug1538111.pdf", ""},
    {"pdfjs/colorspace_sin.pdf", ""},
    {"pdfjs/doc_2_3_pages.pdf", ""},
    {"pdfjs/glyph_accent.pdf", ""},
    {"pdfjs/issue11656.pdf", ""},
    {"pdfjs/issue13343.pdf", ""},
    {"pdfjs/issue14117.pdf", ""},
    {"pdfjs/Pages-tree-refs.pdf", ""},
    {"pdfjs/issue16278.pdf", ""},
    {"pdfjs/ArabicCIDTrueType.pdf", ""},
    {"pdfjs/IndexedCS_negative_and_high.pdf", ""},
};

const char* const kForms[] = {"", "XRef", "CompressObjects", "ZIPstreams"};

struct Job {
  std::string input, output, password, label;
};

std::string pw_arg(const std::string& option, const std::string& password) {
  return password.empty() ? "" : " " + option + vtest::shell_quote(password);
}

int page_count(const std::string& path, const std::string& password) {
  auto r = vtest::run_command("qpdf --show-npages" + pw_arg("--password=", password) + " " +
                              vtest::shell_quote(path) + " 2>/dev/null");
  return r.exit_code == 0 ? std::atoi(r.out.c_str()) : -1;
}

// The first three pages at 72 dpi, one PPM per page; empty when pdftoppm fails.
std::vector<std::string> render(const std::string& path, const std::string& password,
                                const std::string& dir) {
  auto r = vtest::run_command("pdftoppm -r 72 -l 3" + pw_arg("-upw ", password) + " " +
                              vtest::shell_quote(path) + " " + vtest::shell_quote(dir + "/p") +
                              " 2>/dev/null && ls " + vtest::shell_quote(dir));
  std::vector<std::string> pages;
  if (r.exit_code != 0) return pages;
  for (size_t p = 0, n; (n = r.out.find('\n', p)) != std::string::npos; p = n + 1)
    pages.push_back(vtest::read_file(dir + "/" + r.out.substr(p, n - p)));
  return pages;
}

// The checks of one output against its input; a text describing the first fault, or empty.
std::string judge(const Job& job) {
  auto check = vtest::run_command("qpdf --check" + pw_arg("--password=", job.password) + " " +
                                      vtest::shell_quote(job.output),
                                  true);
  // qpdf exits 0 when clean, 3 on warnings only and 2 on errors. An input with errors (a loop
  // in the page tree, say) is no reference for the page count, which qpdf then takes from its
  // /Count; its output may keep errors that qpdf finds, and renders as the input's first
  // pages.
  const bool input_errors =
      vtest::run_command("qpdf --check" + pw_arg("--password=", job.password) + " " +
                         vtest::shell_quote(job.input) + " >/dev/null 2>&1")
          .exit_code == 2;
  if ((check.exit_code == 2 && !input_errors) ||
      (check.exit_code != 0 && check.exit_code != 2 && check.exit_code != 3))
    return "qpdf --check: " + check.out;
  int in_pages = input_errors ? -1 : page_count(job.input, job.password);
  int out_pages = page_count(job.output, job.password);
  if (in_pages >= 0 && in_pages != out_pages)
    return "pages " + std::to_string(out_pages) + " instead of " + std::to_string(in_pages);
  std::string a_dir = job.output + ".in", b_dir = job.output + ".out";
  vtest::run_command("mkdir -p " + vtest::shell_quote(a_dir) + " " + vtest::shell_quote(b_dir));
  std::vector<std::string> a = render(job.input, job.password, a_dir);
  if (a.empty()) return ""; // the input does not render: nothing to compare
  std::vector<std::string> b = render(job.output, job.password, b_dir);
  if (input_errors && !b.empty() && b.size() < a.size()) a.resize(b.size());
  if (a != b) return "pages render differently";
  return "";
}

TEST(CorpusRewrite, OutputsPassQpdfAndRenderLikeTheInput) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  std::string dir = vtest::temp_dir();
  std::vector<Job> jobs;
  int n = 0;
  // The library runs on one thread; the outside tools judge in parallel afterwards.
  for (const Sample& s : kSamples) {
    ++n;
    for (const char* form : kForms) {
      Job job{corpus + "/" + s.path, dir + "/" + std::to_string(n) + form + ".pdf", s.password,
              std::string(s.path) + " [" + form + "]"};
      std::vector<std::string> options;
      if (*form) options.push_back(form);
      int rc = vtest::rewrite_pdf(job.input, job.output, options, job.password);
      // A file that qpdf cannot open either may be refused, with a code.
      if (rc != 0 &&
          vtest::run_command("qpdf --check " + vtest::shell_quote(job.input) + " >/dev/null 2>&1")
                  .exit_code == 2)
        continue;
      EXPECT_EQ(rc, 0) << job.label;
      if (rc == 0) jobs.push_back(job);
    }
  }
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        std::string fault = judge(jobs[i]);
        if (!fault.empty()) {
          std::lock_guard<std::mutex> lock(mu);
          faults.push_back(jobs[i].label + ": " + fault);
        }
      }
    });
  for (auto& t : pool)
    t.join();
  for (const std::string& f : faults)
    ADD_FAILURE() << f;
  EXPECT_GE(jobs.size(), 4 * 50u);
}

} // namespace

namespace {

// Page 1 at 20 dpi in grey, as PGM bytes; empty when pdftoppm fails.
std::string gray_page(const std::string& path) {
  auto r = vtest::run_command("pdftoppm -r 20 -gray -f 1 -l 1 " + vtest::shell_quote(path) +
                              " 2>/dev/null");
  return r.exit_code == 0 ? r.out : std::string();
}

} // namespace

// Damaged real files (a /Length shorter than the content, an object without endobj, reals of
// more than eight fraction digits): a plain save renders as qpdf's rewrite of the same file.
TEST(CorpusRewrite, DamagedFilesRenderAsQpdfsRewrite) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  std::string dir = vtest::temp_dir();
  for (const char* name :
       {"issue6069", "issue6108", "issue15150", "operator-in-TJ-array", "issue19634"}) {
    const std::string in = corpus + "/pdfjs/" + name + ".pdf";
    const std::string ours = dir + "/" + name + ".pdf", theirs = dir + "/" + name + ".qpdf.pdf";
    ASSERT_EQ(vtest::rewrite_pdf(in, ours, {}), 0) << name;
    auto q = vtest::run_command("qpdf " + vtest::shell_quote(in) + " " +
                                vtest::shell_quote(theirs) + " >/dev/null 2>&1");
    ASSERT_TRUE(q.exit_code == 0 || q.exit_code == 3) << name;
    std::string expected = gray_page(theirs);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(gray_page(ours), expected) << name;
  }
}
