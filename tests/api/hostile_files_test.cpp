// Small files built to make a tool work for minutes or eat gigabytes (made here at sizes the
// sanitizer build runs quickly; bench/hostile_files.sh times the full ones): saving,
// linearising and splitting them finishes with outputs qpdf accepts, content shared by many
// pages runs once per write, and re-encoding stays within the operation's decode budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/drivers.h"
#include "core/document.h"
#include "core/file_stream.h"
#include "core/open_document.h"
#include "support/debug_capture.h"
#include "support/hostile_files.h"
#include "support/rewrite_driver.h"
#include "support/support.h"
#include "writer/page_pass.h"
#include "writer/plain_writer.h"

namespace {

using vtest::shell_quote;

int qpdf_check(const std::string& path, bool linearized = false) {
  std::string args = linearized ? "--check-linearization " : "--check ";
  return vtest::run_command("qpdf " + args + shell_quote(path) + " >/dev/null 2>&1").exit_code;
}

std::string npages(const std::string& path) {
  return vtest::run_command("qpdf --show-npages " + shell_quote(path)).out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string part(const std::string& output, int n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%04d.pdf", n);
  return output + suffix;
}

struct Files {
  std::string dir = vtest::temp_dir();
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    vtest::write_file(path, bytes);
    return path;
  }
};

TEST(HostileFiles, ContentSharedByManyPagesRunsOncePerWrite) {
  if (!vtest::require_tool("qpdf")) return;
  Files f;
  const std::string in = f.write("shared.pdf", vtest::shared_content_pdf(20, 2 << 20));
  {
    // Content that can change nothing in a plain save does not run at all.
    vtest::DebugCapture capture;
    ASSERT_EQ(vtest::rewrite_pdf(in, f.dir + "/gated.pdf", {}), 0);
    EXPECT_EQ(count_of(capture.text(), "Stack not empty"), 0u);
  }
  // The runs are counted with the page pass's gate off: every page runs that has not run yet.
  struct GateOff {
    GateOff() { varnel::page_gate_enabled() = false; }
    ~GateOff() { varnel::page_gate_enabled() = true; }
  } gate_off;
  {
    vtest::DebugCapture capture;
    ASSERT_EQ(vtest::rewrite_pdf(in, f.dir + "/plain.pdf", {}), 0);
    // The content's one operand too many is traced once: the content ran once.
    EXPECT_EQ(count_of(capture.text(), "Stack not empty"), 1u) << capture.text();
  }
  EXPECT_EQ(qpdf_check(f.dir + "/plain.pdf"), 0);
  EXPECT_EQ(npages(f.dir + "/plain.pdf"), "20\n");
  EXPECT_TRUE(vtest::read_file(f.dir + "/gated.pdf") == vtest::read_file(f.dir + "/plain.pdf"));
  {
    vtest::DebugCapture capture;
    ASSERT_EQ(vtest::linearize_pdf(in, f.dir + "/lin.pdf", {}), 0);
    EXPECT_EQ(count_of(capture.text(), "Stack not empty"), 1u);
  }
  // The pages' shared content is placed from one scan: the hint tables agree with the file.
  EXPECT_EQ(qpdf_check(f.dir + "/lin.pdf", true), 0);
  const std::string out = f.dir + "/part";
  ASSERT_EQ(varnel::split_file(in.c_str(), out.c_str(), "", 0, 1, nullptr, nullptr), 0);
  for (int p = 1; p <= 20; ++p) {
    EXPECT_EQ(qpdf_check(part(out, p), true), 0) << p;
    EXPECT_EQ(npages(part(out, p)), "1\n") << p;
  }
}

TEST(HostileFiles, RepeatedKidsMakeOnePageListOfTheirLeaves) {
  if (!vtest::require_tool("qpdf")) return;
  Files f;
  // 1,000 kids naming one node of 1,000 kids naming one page: the node counts once (its
  // repeats leave the root), the page once per kid (each a page of its own).
  const std::string in = f.write("kids.pdf", vtest::repeated_kids_pdf(1000));
  ASSERT_EQ(vtest::rewrite_pdf(in, f.dir + "/plain.pdf", {}), 0);
  EXPECT_EQ(qpdf_check(f.dir + "/plain.pdf"), 0);
  EXPECT_EQ(npages(f.dir + "/plain.pdf"), "1000\n");
  ASSERT_EQ(vtest::linearize_pdf(in, f.dir + "/lin.pdf", {}), 0);
  EXPECT_EQ(qpdf_check(f.dir + "/lin.pdf", true), 0);
  EXPECT_EQ(npages(f.dir + "/lin.pdf"), "1000\n");
  const std::string out = f.dir + "/part";
  ASSERT_EQ(varnel::split_file(in.c_str(), out.c_str(), "", 0, 100, nullptr, nullptr), 0);
  for (int p = 1; p <= 10; ++p) {
    EXPECT_EQ(qpdf_check(part(out, p)), 0) << p;
    EXPECT_EQ(npages(part(out, p)), "100\n") << p;
  }
  EXPECT_NE(qpdf_check(part(out, 11)), 0); // no eleventh part
}

TEST(HostileFiles, ReencodingStopsAtTheDecodeBudget) {
  if (!vtest::require_tool("qpdf")) return;
  using namespace varnel;
  Files f;
  // Three streams of 2 MiB each, decoded as streams (more than is held whole) against a
  // budget of 5 MiB: two are re-encoded with Flate, the third is kept as it is.
  constexpr int64_t kDecoded = 2 << 20;
  const std::string in = f.write("lzw.pdf", vtest::lzw_streams_pdf(3, kDecoded));
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(in.c_str(), "", 0));
  doc->decode_budget = 5 << 20;
  const std::string out = f.dir + "/out.pdf";
  write_document(*doc, filter_open_write(out.c_str()));
  EXPECT_EQ(doc->decode_budget, 0);
  EXPECT_EQ(qpdf_check(out), 0);
  std::string bytes = vtest::read_file(out);
  EXPECT_EQ(count_of(bytes, "/LZWDecode"), 1u);
  // Every stream still gives its data.
  for (int obj : {4, 5, 6}) {
    std::string data = vtest::run_command("qpdf --show-object=" + std::to_string(obj) +
                                          " --filtered-stream-data " + shell_quote(out))
                           .out;
    EXPECT_EQ(data, std::string(size_t(kDecoded), ' ')) << obj;
  }
}

} // namespace
