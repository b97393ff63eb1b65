// Linearised output judged by qpdf (linearisation and structure), pdfinfo and pdftoppm, on a
// made fixture with the shapes that stress the order and on a sample of real files.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/rewrite_driver.h"
#include "support/support.h"

namespace {

using vtest::shell_quote;
using vtest::stream_object;

// Five pages: a font shared by pages 1 and 3, a form shared by pages 2, 3 and 5, a content
// stream shared by pages 2 and 4, thumbnails on pages 1 and 2, an outline, an article thread
// with a bead on page 5, a media box inherited from the tree, and no /ID.
std::string fixture(bool use_outlines) {
  const std::string gray4 = std::string("\x00\x80\xff\x40", 4);
  std::vector<std::string> o(23, "null");
  o[0] = std::string("<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Threads [22 0 R]") +
         (use_outlines ? " /PageMode /UseOutlines" : "") + " >>";
  o[1] =
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 /MediaBox [0 0 200 200] >>";
  const char* xres = "<< /XObject << /X 12 0 R >> >>";
  o[2] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> /Contents 11 0 R "
         "/Thumb 15 0 R >>";
  o[3] = std::string("<< /Type /Page /Parent 2 0 R /Resources ") + xres +
         " /Contents 13 0 R /Thumb 16 0 R >>";
  o[4] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> /XObject << /X 12 0 R "
         ">> >> /Contents 14 0 R >>";
  o[5] = std::string("<< /Type /Page /Parent 2 0 R /Resources ") + xres + " /Contents 13 0 R >>";
  o[6] = std::string("<< /Type /Page /Parent 2 0 R /Resources ") + xres +
         " /Contents [17 0 R 18 0 R] /B [23 0 R] >>";
  o[9] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  o[10] = stream_object("", "BT /F1 24 Tf 20 100 Td (One) Tj ET");
  o[11] =
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", "2 w 10 10 m 190 190 l S");
  o[12] = stream_object("", "q /X Do Q 1 0 0 RG 20 20 100 100 re S");
  o[13] = stream_object("", "BT /F1 18 Tf 20 150 Td (Three) Tj ET q /X Do Q");
  o[14] = stream_object("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4);
  o[15] = stream_object("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", gray4);
  o[16] = stream_object("", "q 0 0 1 rg 30 30 40 40 re f Q");
  o[17] = stream_object("", "q /X Do Q");
  o[19] = "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>";
  o[20] = "<< /Title (Page one) /Parent 20 0 R /Dest [3 0 R /Fit] >>";
  o[21] = "<< /Type /Thread /F 23 0 R /I << /Title (Story) >> >>";
  o[22] = "<< /Type /Bead /T 22 0 R /N 23 0 R /V 23 0 R /P 7 0 R /R [0 0 100 100] >>";
  return vtest::make_pdf(o);
}

struct Job {
  std::string input, output, password, label;
  bool render = true;
  bool all_pages = false; // render every page, not the first three
};

std::string pw(const std::string& option, const std::string& password) {
  return password.empty() ? "" : " " + option + shell_quote(password);
}

std::string render(const std::string& path, const std::string& password, const std::string& dir,
                   bool all_pages) {
  vtest::run_command("mkdir -p " + shell_quote(dir));
  auto r = vtest::run_command(std::string("pdftoppm -r 36") + (all_pages ? "" : " -l 3") +
                              pw("-upw ", password) + " " + shell_quote(path) + " " +
                              shell_quote(dir + "/p") + " 2>/dev/null && cat " + shell_quote(dir) +
                              "/p*.ppm");
  return r.exit_code == 0 ? r.out : std::string();
}

// The input's rendering, made once for all the outputs written from it.
std::string render_input(const Job& job) {
  static std::mutex mu;
  static std::map<std::string, std::string> done;
  const std::string key = job.input + '\n' + job.password + (job.all_pages ? "\n*" : "");
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = done.find(key);
    if (it != done.end()) return it->second;
  }
  std::string a = render(job.input, job.password, job.output + ".in", job.all_pages);
  std::lock_guard<std::mutex> lock(mu);
  return done.emplace(key, a).first->second;
}

// The first fault of a linearised output, or empty.
std::string judge(const Job& job) {
  std::string out = shell_quote(job.output);
  auto lin = vtest::run_command(
      "qpdf --check-linearization" + pw("--password=", job.password) + " " + out, true);
  // An output kept under the input's user password cannot be judged without it.
  if (lin.out.find("invalid password") != std::string::npos) return "";
  if (lin.out.find("no linearization errors") == std::string::npos ||
      lin.out.find("WARNING") != std::string::npos)
    return "qpdf --check-linearization: " + lin.out.substr(0, 600);
  auto check =
      vtest::run_command("qpdf --check" + pw("--password=", job.password) + " " + out, true);
  if (check.exit_code == 2) {
    auto in = vtest::run_command("qpdf --check" + pw("--password=", job.password) + " " +
                                 shell_quote(job.input) + " >/dev/null 2>&1");
    if (in.exit_code != 2) return "qpdf --check: " + check.out.substr(0, 600);
  }
  auto info = vtest::run_command("pdfinfo" + pw("-upw ", job.password) + " " + out, true);
  size_t at = info.out.find("Optimized:");
  size_t eol = at == std::string::npos ? at : info.out.find('\n', at);
  if (at == std::string::npos || info.out.substr(at, eol - at).find("yes") == std::string::npos)
    return "pdfinfo does not see a linearised file";
  if (!job.render) return "";
  std::string a = render_input(job);
  if (a.empty()) return "";
  if (a != render(job.output, job.password, job.output + ".out", job.all_pages))
    return "renders differently";
  return "";
}

std::vector<std::string> judge_all(const std::vector<Job>& jobs) {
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
  return faults;
}

bool tools_present() {
  return vtest::require_tool("qpdf") && vtest::require_tool("pdfinfo") &&
         vtest::require_tool("pdftoppm");
}

// One page with a font, its content, an outline and an /Info dictionary.
std::string one_page_fixture() {
  return vtest::make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
       ">> >> /Contents 4 0 R >>",
       stream_object("", "BT /F1 24 Tf 20 100 Td (Alone) Tj ET"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
       "<< /Title (Only page) /Parent 6 0 R /Dest [3 0 R /Fit] >>"});
}

// An outline whose items go to a page of the tree and to a page outside it (with a page tree
// node of its own): readers count no page among the outline objects of the hint table.
std::string orphan_page_fixture() {
  return vtest::make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 11 0 R >> >> /Contents 4 0 R >>",
       stream_object("", "0 0 1 rg 20 20 100 100 re f BT /F1 24 Tf 20 150 Td (In) Tj ET"),
       "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>",
       "<< /Title (In the tree) /Parent 5 0 R /Next 7 0 R /A << /S /GoTo /D [3 0 R /Fit] >> >>",
       "<< /Title (Outside) /Parent 5 0 R /Prev 6 0 R /A 8 0 R >>",
       "<< /S /GoTo /D [9 0 R /Fit] >>",
       "<< /Type /Page /Parent 10 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
       "<< /Type /Pages /Kids [9 0 R] /Count 1 >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// Over 10 MB: two pages sharing a font, the second drawing an image of noise that no
// compression shrinks, so that offsets and lengths need eight digits.
std::string large_fixture() {
  const int w = 1900, h = 1850;
  std::string noise(size_t(w) * h * 3, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x >> 24);
  }
  const std::string font = "/Resources << /Font << /F1 6 0 R >> /XObject << /Im 7 0 R >> >>";
  return vtest::make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
       "<< /Type /Page /Parent 2 0 R " + font + " /Contents 5 0 R >>",
       "<< /Type /Page /Parent 2 0 R " + font + " /Contents 8 0 R >>",
       stream_object("", "BT /F1 24 Tf 20 100 Td (Small) Tj ET"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                         std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     noise),
       stream_object("", "q 180 0 0 175 10 10 cm /Im Do Q BT /F1 12 Tf 20 190 Td (Big) Tj ET")});
}

// The integer after key in the linearisation dictionary, or -1.
int64_t linearized_value(const std::string& bytes, const std::string& key) {
  size_t d = bytes.find("/Linearized");
  size_t at = d == std::string::npos ? d : bytes.find(key + " ", d);
  if (at == std::string::npos || at > 1024) return -1;
  return std::strtoll(bytes.c_str() + at + key.size() + 1, nullptr, 10);
}

// The first fault of the file's layout in the form asked for (0 tables, 1 cross-reference
// streams, 2 also object streams), judged on its bytes and on qpdf's reading of its
// cross-reference data; empty when there is none.
std::string layout_fault(const std::string& path, size_t form) {
  const std::string bytes = vtest::read_file(path);
  if (linearized_value(bytes, "/L") != int64_t(bytes.size())) return "/L is not the file length";
  const bool tables = bytes.find("\nxref\n") != std::string::npos;
  size_t streams = 0;
  for (size_t at = 0; (at = bytes.find("/Type/XRef", at)) != std::string::npos; ++at)
    ++streams;
  if (form == 0 && (!tables || streams != 0)) return "not a file with tables";
  if (form > 0 && (tables || streams != 2)) return "not two cross-reference streams";
  // The first-page trailer's /Prev names the main cross-reference data; /T + 1 is its first
  // entry (after "xref" and the subsection line) or the main stream object itself.
  size_t prev_at = bytes.find("/Prev ");
  if (prev_at == std::string::npos) return "no /Prev in the first-page trailer";
  const int64_t prev = std::strtoll(bytes.c_str() + prev_at + 6, nullptr, 10);
  if (prev <= 0 || prev >= int64_t(bytes.size())) return "/Prev outside the file";
  int64_t first_entry = prev;
  if (form == 0) {
    if (bytes.compare(size_t(prev), 7, "xref\n0 ") != 0) return "/Prev is not the main table";
    first_entry = int64_t(bytes.find('\n', size_t(prev) + 5)) + 1;
  } else if (bytes.find("/Type/XRef", size_t(prev)) > bytes.find("endobj", size_t(prev))) {
    return "/Prev is not the main cross-reference stream";
  }
  if (linearized_value(bytes, "/T") + 1 != first_entry) return "/T is not before the main data";
  const bool packed = bytes.find("/Type/ObjStm") != std::string::npos;
  if (packed != (form == 2)) return "object streams where none were asked or none where asked";
  // qpdf lists "N/0: uncompressed; offset = X" or "N/0: compressed; stream = S, index = I".
  auto xref = vtest::run_command("qpdf --show-xref " + shell_quote(path), true);
  size_t lin_at = bytes.find(" 0 obj\n<</Linearized");
  if (lin_at == std::string::npos) return "no linearisation dictionary";
  while (lin_at > 0 && std::isdigit(static_cast<unsigned char>(bytes[lin_at - 1])))
    --lin_at;
  const int64_t lin_number = std::strtoll(bytes.c_str() + lin_at, nullptr, 10);
  int64_t object1 = -1;
  bool first_page_packed = false;
  std::istringstream lines(xref.out);
  for (std::string line; std::getline(lines, line);) {
    int64_t n = std::strtoll(line.c_str(), nullptr, 10);
    if (n == 1 && line.find("offset = ") != std::string::npos)
      object1 = std::strtoll(line.c_str() + line.find("offset = ") + 9, nullptr, 10);
    if (n > lin_number && line.find(": compressed") != std::string::npos) first_page_packed = true;
  }
  if (object1 < 0 || linearized_value(bytes, "/E") != object1)
    return "/E is not the offset of object 1";
  if (form == 2 && !first_page_packed) return "no first-page object in an object stream";
  return "";
}

// Writes each input in the three forms and the four security levels, judges the layout of
// each output and then each output with the outside tools; returns the jobs.
std::vector<Job> check_every_form(const std::vector<std::pair<std::string, std::string>>& inputs) {
  std::string dir = vtest::temp_dir();
  const std::vector<std::vector<std::string>> forms = {{}, {"XRef"}, {"XRef", "CompressObjects"}};
  const char* const levels[] = {"", "Sec128", "Sec128AES", "Sec256"};
  std::vector<Job> jobs;
  for (const auto& [name, data] : inputs) {
    std::string in = dir + "/" + name + ".pdf";
    vtest::write_file(in, data);
    for (size_t f = 0; f < forms.size(); ++f)
      for (const char* level : levels) {
        std::vector<std::string> options = forms[f];
        if (*level) options.push_back(level);
        std::string label = name + " form " + std::to_string(f) + " " + level;
        Job job{in, dir + "/" + name + std::to_string(f) + level + ".pdf", "", label};
        job.all_pages = true;
        EXPECT_EQ(vtest::linearize_pdf(job.input, job.output, options), 0) << job.label;
        EXPECT_EQ(layout_fault(job.output, f), "") << job.label;
        jobs.push_back(job);
      }
  }
  for (const std::string& f : judge_all(jobs))
    ADD_FAILURE() << f;
  return jobs;
}

TEST(Linearize, FixturesInEveryFormAndSecurityLevel) {
  if (!tools_present()) return;
  std::vector<Job> jobs = check_every_form({{"outlines", fixture(false)},
                                            {"use-outlines", fixture(true)},
                                            {"one-page", one_page_fixture()},
                                            {"outline-to-orphan-page", orphan_page_fixture()}});
  // The trailers carry a new two-string identifier, in both forms of cross-reference data.
  for (size_t j : {size_t(0), size_t(4), size_t(8)}) {
    std::string bytes = vtest::read_file(jobs[j].output);
    size_t id = bytes.find("/ID[");
    ASSERT_NE(id, std::string::npos) << jobs[j].label;
    EXPECT_NE(bytes.find("/ID[", id + 1), std::string::npos) << jobs[j].label;
    EXPECT_LT(bytes.find("/Linearized"), 1024u);
  }
}

TEST(Linearize, LargeFileInEveryFormAndSecurityLevel) {
  if (!tools_present()) return;
  std::vector<Job> jobs = check_every_form({{"large", large_fixture()}});
  // Eight-digit values fit the room kept for them in the front.
  for (const Job& job : jobs)
    EXPECT_GE(linearized_value(vtest::read_file(job.output), "/L"), 10000000) << job.label;
}

TEST(Linearize, MagicCommentKeepsTheFront) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
  vtest::write_file(in, fixture(false));
  std::string comment = "MagicComment:first\nsecond\r" + std::string(3000, 'x');
  ASSERT_EQ(vtest::linearize_pdf(in, out, {comment}), 0);
  std::string bytes = vtest::read_file(out);
  size_t second = bytes.find('\n', bytes.find('\n') + 1);
  EXPECT_EQ(bytes.substr(second + 1, 14), "%first second ");
  EXPECT_LT(bytes.find('\n', second + 1) - second, 300u);
  EXPECT_LT(bytes.find("/Linearized"), 1024u);
  EXPECT_EQ(judge({in, out, "", "magic comment"}), "");
}

TEST(Linearize, DocumentWithoutPagesIsWrittenPlain) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
  vtest::write_file(in, vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
  ASSERT_EQ(vtest::linearize_pdf(in, out, {}), 0);
  EXPECT_EQ(vtest::read_file(out).find("/Linearized"), std::string::npos);
  EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(out) + " >/dev/null 2>&1").exit_code,
            0);
}

struct Tally {
  size_t sample = 0, judged = 0;
  int refused = 0, plain = 0;
  std::vector<std::string> faults;
};

// Linearises every stride-th file of a fixed sample of the corpus with the options and judges
// each output; prints the open faults and the tally.
Tally linearize_sample(const std::vector<std::string>& options, size_t stride) {
  Tally t;
  std::string dir = vtest::temp_dir();
  std::vector<std::string> files = vtest::corpus_files("qpdf", ".pdf");
  std::vector<std::string> more = vtest::corpus_files("pdfjs", ".pdf");
  // Every fourth of the first files of each folder keeps the run short.
  std::vector<std::string> sample;
  for (size_t i = 0; i < files.size() && sample.size() < 80; i += 4)
    sample.push_back(files[i]);
  for (size_t i = 0; i < more.size() && sample.size() < 120; i += 8)
    sample.push_back(more[i]);
  std::vector<Job> jobs;
  for (size_t i = 0; i < sample.size(); i += stride) {
    ++t.sample;
    Job job{sample[i], dir + "/" + std::to_string(i) + ".pdf", "", sample[i]};
    job.render = i % 3 == 0;
    int rc = vtest::linearize_pdf(job.input, job.output, options);
    if (rc != 0) {
      ++t.refused; // encrypted with a password, or damaged past repair
      continue;
    }
    if (vtest::read_file(job.output).find("/Linearized") == std::string::npos) {
      ++t.plain; // no pages
      continue;
    }
    jobs.push_back(job);
  }
  t.judged = jobs.size();
  t.faults = judge_all(jobs);
  std::string form;
  for (const std::string& o : options)
    form += " " + o;
  for (const std::string& f : t.faults)
    std::printf("open fault:%s: %s\n", form.c_str(), f.substr(0, 200).c_str());
  std::printf("linearised%s %zu real files: %zu clean, %zu faulty, %d refused, %d without pages\n",
              form.c_str(), t.sample, t.judged - t.faults.size(), t.faults.size(), t.refused,
              t.plain);
  return t;
}

TEST(Linearize, RealFiles) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (!tools_present()) return;
  Tally t = linearize_sample({}, 1);
  // Every sampled file passes: direct outlines, outlines reaching page objects, a page tree
  // loop without pages (written plain) and a stream whose length is unusable included.
  EXPECT_EQ(t.faults.size(), 0u);
  EXPECT_GE(t.judged, 90u);
}

TEST(Linearize, RealFilesWithStreams) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (!tools_present()) return;
  Tally t = linearize_sample({"XRef", "CompressObjects"}, 3);
  EXPECT_EQ(t.faults.size(), 0u);
  EXPECT_GE(t.judged, 30u);
}

} // namespace
