// Linearised output judged by qpdf (linearisation and structure), pdfinfo and pdftoppm, on a
// made fixture with the shapes that stress the order and on a sample of real files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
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
};

std::string pw(const std::string& option, const std::string& password) {
  return password.empty() ? "" : " " + option + shell_quote(password);
}

std::string render(const std::string& path, const std::string& password, const std::string& dir) {
  vtest::run_command("mkdir -p " + shell_quote(dir));
  auto r = vtest::run_command("pdftoppm -r 36 -l 3" + pw("-upw ", password) + " " +
                              shell_quote(path) + " " + shell_quote(dir + "/p") +
                              " 2>/dev/null && cat " + shell_quote(dir) + "/p*.ppm");
  return r.exit_code == 0 ? r.out : std::string();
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
  std::string a = render(job.input, job.password, job.output + ".in");
  if (a.empty()) return "";
  if (a != render(job.output, job.password, job.output + ".out")) return "renders differently";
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

TEST(Linearize, FixtureInEveryFormAndSecurityLevel) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  const std::vector<std::vector<std::string>> forms = {{}, {"XRef"}, {"XRef", "CompressObjects"}};
  const char* const levels[] = {"", "Sec128", "Sec128AES", "Sec256"};
  std::vector<Job> jobs;
  for (bool outlines : {false, true}) {
    std::string in = dir + "/fixture" + std::to_string(outlines) + ".pdf";
    vtest::write_file(in, fixture(outlines));
    for (size_t f = 0; f < forms.size(); ++f)
      for (const char* level : levels) {
        std::vector<std::string> options = forms[f];
        if (*level) options.push_back(level);
        Job job{
            in, dir + "/out" + std::to_string(outlines) + std::to_string(f) + level + ".pdf", "",
            "outlines " + std::to_string(outlines) + " form " + std::to_string(f) + " " + level};
        ASSERT_EQ(vtest::linearize_pdf(job.input, job.output, options), 0) << job.label;
        jobs.push_back(job);
      }
  }
  for (const std::string& f : judge_all(jobs))
    ADD_FAILURE() << f;
  // The trailers carry a new two-string identifier.
  std::string bytes = vtest::read_file(jobs[0].output);
  size_t id = bytes.find("/ID[");
  ASSERT_NE(id, std::string::npos);
  EXPECT_NE(bytes.find("/ID[", id + 1), std::string::npos);
  EXPECT_LT(bytes.find("/Linearized"), 1024u);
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

TEST(Linearize, RealFiles) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (!tools_present()) return;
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
  int refused = 0, plain = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    Job job{sample[i], dir + "/" + std::to_string(i) + ".pdf", "", sample[i]};
    job.render = i % 3 == 0;
    int rc = vtest::linearize_pdf(job.input, job.output, {});
    if (rc != 0) {
      ++refused; // encrypted with a password, or damaged past repair
      continue;
    }
    if (vtest::read_file(job.output).find("/Linearized") == std::string::npos) {
      ++plain; // no pages
      continue;
    }
    jobs.push_back(job);
  }
  std::vector<std::string> faults = judge_all(jobs);
  // Every sampled file passes: direct outlines, outlines reaching page objects, a page tree
  // loop without pages (written plain) and a stream whose length is unusable included.
  for (const std::string& f : faults)
    std::printf("open fault: %s\n", f.substr(0, 200).c_str());
  EXPECT_EQ(faults.size(), 0u);
  std::printf("linearised %zu real files: %zu clean, %zu faulty, %d refused, %d without pages\n",
              sample.size(), jobs.size() - faults.size(), faults.size(), refused, plain);
  EXPECT_GE(jobs.size(), 90u);
}

} // namespace
