// The operation drivers through the exports: the return codes of each failure path, the
// refusal of an output that is the input file, the XFA refusal, the encryption gate, the
// second option pass and the progress and debug-word rules of the conversion.
#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/document_options.h"
#include "api/drivers.h"
#include "api/options.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "support/support.h"
#include "varnel.h"

using namespace varnel;

namespace {

std::string debug_text;
std::string log_text;
std::vector<CHECKMSG> messages;
std::vector<std::pair<int, int>> progress;

VARNEL_CALLBACKS host_table() {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  cb.on_debug_text = [](const char* text) { debug_text += text; };
  cb.on_check_message = [](CHECKMSG* msg) { messages.push_back(*msg); };
  cb.on_progress = [](int done, int total) { progress.emplace_back(done, total); };
  cb.on_log_text = [](const char* text) { log_text += text; };
  debug_text.clear();
  log_text.clear();
  messages.clear();
  progress.clear();
  return cb;
}

std::string sample_pdf() { return vtest::source_dir() + "/tests/fixtures/sample.pdf"; }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int save(const std::string& in, const std::string& out, std::vector<const char*> items,
         const char* password = "") {
  VARNEL_CALLBACKS cb = host_table();
  return SaveVarnel(&cb, in.c_str(), out.c_str(), password, int(items.size()), items.data());
}

// What the plain driver returns for a document it writes.
constexpr int kWritten = 0;
constexpr int kNotConforming = -1; // a conversion written with findings left

// The sample encrypted with AES-256: the empty user password opens it, "secret" is the owner's.
std::string encrypted_sample(const std::string& dir) {
  std::string out = dir + "/encrypted.pdf";
  auto r = vtest::run_command("qpdf --encrypt '' secret 256 -- " +
                              vtest::shell_quote(sample_pdf()) + " " + vtest::shell_quote(out));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return out;
}

TEST(Drivers, ReturnCodesOfTheFailurePaths) {
  const std::string dir = vtest::temp_dir();
  const std::string missing = dir + "/missing.pdf";
  const std::string garbage = dir + "/garbage.pdf";
  const std::string unwritable = dir + "/no/such/dir/out.pdf";
  vtest::write_file(garbage, "this is not a PDF file\n");

  // Input not opened: 3 from the plain and linearise drivers, -1 from the conversion and the
  // check; nothing is printed for it.
  // The host's log gets the path and the system's reason.
  const std::string no_input =
      "WARNING: 'cannot open input file " + missing + ": No such file or directory'\n";
  EXPECT_EQ(save(missing, dir + "/o.pdf", {}), 3);
  EXPECT_EQ(log_text, no_input);
  EXPECT_EQ(save(missing, dir + "/o.pdf", {"Linearize"}), 3);
  EXPECT_EQ(log_text, no_input);
  EXPECT_EQ(save(missing, dir + "/o.pdf", {"PDFA_2B"}), -1);
  EXPECT_EQ(log_text, no_input);
  EXPECT_EQ(debug_text.find("Exception"), std::string::npos);
  EXPECT_EQ(LinearizePDFA(missing.c_str(), (dir + "/o.pdf").c_str(), ""), 3);
  VARNEL_CALLBACKS cb = host_table();
  EXPECT_EQ(SavePDFA(&cb, missing.c_str(), (dir + "/o.pdf").c_str(), "", 0x0D000000), -1);
  EXPECT_EQ(CheckPDFA(&cb, missing.c_str(), "", 0x0D000000), -1);

  // Input not parsed: the reader's code, printed by every driver and by the check.
  struct {
    const char* what;
    std::vector<const char*> items;
  } parse_cases[] = {{"plain", {}}, {"linearize", {"Linearize"}}, {"pdfa", {"PDFA_1B"}}};
  for (const auto& c : parse_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save(garbage, dir + "/o.pdf", c.items), SYNTAXERROR);
    EXPECT_EQ(debug_text, "Exception: SYNTAXERROR\n");
  }
  cb = host_table();
  EXPECT_EQ(CheckPDFA(&cb, garbage.c_str(), "", 0x0D000000), SYNTAXERROR);
  EXPECT_EQ(debug_text, "Exception: SYNTAXERROR\n");

  // Output not opened: -1, logged with the reason.
  EXPECT_EQ(save(sample_pdf(), unwritable, {"PDFA_2B"}), -1);
  EXPECT_EQ(save(sample_pdf(), unwritable, {}), -1);
  EXPECT_NE(log_text.find("WARNING: 'cannot open output file " + unwritable +
                          ": No such file or directory'\n"),
            std::string::npos)
      << log_text;
  EXPECT_EQ(save(sample_pdf(), garbage + "/o.pdf", {}), -1);
  EXPECT_NE(log_text.find(": Not a directory'"), std::string::npos) << log_text;
  EXPECT_FALSE(exists(dir + "/o.pdf"));

  // A wide path that does not convert: 1 before anything runs.
  EXPECT_EQ(LinearizePDFW(std::u16string(780, u'a').c_str(), u"o.pdf", ""), 1);
  EXPECT_EQ(opp, 0);
}

// Outputs are created as other tools create them (0666 less the umask), and a conversion
// that ends before it has anything to write creates no file and leaves an existing one as it
// was.
TEST(Drivers, OutputModesAndConversionsThatWriteNothing) {
  const std::string dir = vtest::temp_dir();
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    SCOPED_TRACE(mask);
    const mode_t before = ::umask(mask);
    const std::string out = dir + "/mode.pdf";
    std::remove(out.c_str());
    EXPECT_EQ(save(sample_pdf(), out, {}), kWritten);
    EXPECT_EQ(LinearizePDFA(sample_pdf().c_str(), (dir + "/lin.pdf").c_str(), ""), kWritten);
    ::umask(before);
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    std::remove((dir + "/lin.pdf").c_str());
  }

  const std::string fresh = dir + "/fresh.pdf";
  const std::string kept = dir + "/kept.pdf";
  vtest::write_file(kept, "what was there before");
  const std::string missing = dir + "/missing.pdf";
  const std::string garbage = dir + "/garbage.pdf";
  vtest::write_file(garbage, "not a PDF at all");
  for (const std::string& out : {fresh, kept}) {
    VARNEL_CALLBACKS cb = host_table();
    EXPECT_EQ(SavePDFA(&cb, missing.c_str(), out.c_str(), "", 0x0D000000), -1);
    EXPECT_EQ(SavePDFA(&cb, garbage.c_str(), out.c_str(), "", 0x0D000000), SYNTAXERROR);
    EXPECT_EQ(save(garbage, out, {"PDFA_2B"}), SYNTAXERROR);
  }
  EXPECT_FALSE(exists(fresh));
  EXPECT_EQ(vtest::read_file(kept), "what was there before");
}

// The linearise export and the Linearize item both write linearised files.
TEST(Drivers, LinearisationWrites) {
  const std::string dir = vtest::temp_dir();
  const std::string out = dir + "/lin.pdf";
  set_debug_word(0x44);
  EXPECT_EQ(LinearizePDFA(sample_pdf().c_str(), out.c_str(), ""), kWritten);
  EXPECT_EQ(debug_word(), 0x44u); // the linearise driver keeps the previous call's word
  EXPECT_NE(vtest::read_file(out).find("/Linearized 1"), std::string::npos);
  std::remove(out.c_str());
  EXPECT_EQ(save(sample_pdf(), out, {"Linearize"}), kWritten);
  EXPECT_NE(vtest::read_file(out).find("/Linearized 1"), std::string::npos);
  set_debug_word(0);
}

TEST(Drivers, OutputThatNamesTheInputIsRefusedBeforeItIsTruncated) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf";
  const std::string original = vtest::read_file(sample_pdf());
  vtest::write_file(in, original);
  ASSERT_EQ(::link(in.c_str(), (dir + "/hard.pdf").c_str()), 0);
  ASSERT_EQ(::symlink(in.c_str(), (dir + "/soft.pdf").c_str()), 0);
  const std::string outputs[] = {in, dir + "/hard.pdf", dir + "/soft.pdf", dir + "/./in.pdf"};
  for (const auto& out : outputs) {
    SCOPED_TRACE(out);
    EXPECT_EQ(save(in, out, {}), -1);
    EXPECT_NE(debug_text.find("!!! Output file is the input file"), std::string::npos);
    EXPECT_EQ(save(in, out, {"PDFA_2B"}), -1);
    VARNEL_CALLBACKS cb = host_table();
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", 0x0D000000), -1);
    EXPECT_EQ(vtest::read_file(in), original);
  }
}

std::vector<std::pair<int, int>> host_opens; // (oflag, pmode) of each host file_open call

// With the host's file functions the output path is compared with the input path by text (the
// only identity the library has), and the host's open sees the documented flag values.
TEST(Drivers, WritingThroughHostFileFunctions) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf";
  vtest::write_file(in, vtest::read_file(sample_pdf()));
  VARNEL_CALLBACKS cb = host_table();
  cb.ext_tag = VARNEL_EXT_TAG;
  cb.file_read = [](int fd, void* b, unsigned n) { return int(::read(fd, b, n)); };
  cb.file_write = [](int fd, const void* b, unsigned n) { return int(::write(fd, b, n)); };
  cb.file_seek = [](int fd, int64_t off, int) { return int64_t(::lseek(fd, off, SEEK_SET)); };
  cb.file_length = [](int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : int64_t(-1);
  };
  cb.file_open = [](const char* path, int oflag, int pmode) {
    host_opens.emplace_back(oflag, pmode);
    if (oflag == 0x8000) return ::open(path, O_RDONLY);
    if (oflag == 0x8302) return ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    return -1;
  };
  cb.file_close = [](int fd) { ::close(fd); };
  host_opens.clear();
  EXPECT_EQ(SaveVarnel(&cb, in.c_str(), in.c_str(), "", 0, nullptr), -1);
  EXPECT_NE(debug_text.find("!!! Output file is the input file"), std::string::npos);
  EXPECT_EQ(host_opens, (std::vector<std::pair<int, int>>{{0x8000, 0}}));

  host_opens.clear();
  const std::string out = dir + "/out.pdf";
  EXPECT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", 0, nullptr), kWritten);
  EXPECT_EQ(host_opens, (std::vector<std::pair<int, int>>{{0x8000, 0}, {0x8302, 0x180}}));
  EXPECT_EQ(vtest::read_file(out).rfind("%PDF-", 0), 0u);

  // Back to the library's own file functions.
  VARNEL_CALLBACKS reset;
  std::memset(&reset, 0, sizeof reset);
  reset.ext_tag = VARNEL_EXT_TAG;
  SaveVarnel(&reset, "", "", "", 0, nullptr);
}

TEST(Drivers, AbortOnXfa) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/xfa.pdf";
  vtest::write_file(in, vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] "
                                         "/XFA (<xdp:xdp/>) >> >>",
                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
  const std::string out = dir + "/out.pdf";
  EXPECT_EQ(save(in, out, {"AbortOnXFA"}), ABORT_ON_XFA);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, 394);
  EXPECT_EQ(messages[0].flags, 4u);
  EXPECT_EQ(debug_text, "Exception: ABORT_ON_XFA\n");
  EXPECT_EQ(save(in, out, {"AbortOnXFA", "Linearize"}), ABORT_ON_XFA);
  EXPECT_EQ(save(in, out, {"AbortOnXFA", "PDFA_2B"}), ABORT_ON_XFA);
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(save(in, out, {}), kWritten); // without the option the form is kept
}

TEST(Drivers, EncryptedInputNeedsOwnerAccess) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = encrypted_sample(dir);
  const std::string out = dir + "/out.pdf";
  struct {
    const char* what;
    std::vector<const char*> items;
    const char* password;
    int expected;
  } cases[] = {
      {"no owner password", {}, "", ACCESS_RIGHTS},
      {"wrong owner password", {"OwnerPassword:wrong"}, "", ACCESS_RIGHTS},
      {"owner password item", {"OwnerPassword:secret"}, "", kWritten},
      {"owner password opens it", {}, "secret", kWritten},
      {"linearise without owner", {"Linearize"}, "", ACCESS_RIGHTS},
      {"linearise with owner", {"Linearize", "OwnerPassword:secret"}, "", kWritten},
      // PDF/A targets never rewrite an encrypted file; PDF/UA-1 does with owner access (the
      // untagged sample is written, with its tag findings left: -1).
      {"PDF/A-2b with owner", {"PDFA_2B", "OwnerPassword:secret"}, "", ACCESS_RIGHTS},
      {"PDF/A-2b opened as owner", {"PDFA_2B"}, "secret", ACCESS_RIGHTS},
      {"PDF/UA-1 without owner", {"PDFUA_1"}, "", ACCESS_RIGHTS},
      {"PDF/UA-1 with owner", {"PDFUA_1", "OwnerPassword:secret"}, "", kNotConforming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(out.c_str());
    EXPECT_EQ(save(in, out, c.items, c.password), c.expected);
    EXPECT_EQ(exists(out), c.expected == kWritten || c.expected == kNotConforming);
  }
  VARNEL_CALLBACKS cb = host_table();
  EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "secret", 0x0D000000), ACCESS_RIGHTS);
  std::remove(out.c_str());
  EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "secret", 0x0B000000), kNotConforming);
  EXPECT_TRUE(exists(out));
  EXPECT_EQ(opp, 0);
}

struct DocDeleter {
  void operator()(PDFDOC* d) const { document_delete(d); }
};

TEST(Drivers, SecondOptionPass) {
  std::unique_ptr<PDFDOC, DocDeleter> doc(open_document_file(sample_pdf().c_str(), "", 0xD6));
  const char* items[] = {"DoNotFix:12,600,0,535,538;x12",
                         "OwnerPassword:pw",
                         "MagicComment:abc",
                         "XRef",
                         "MagicCommentX:no",
                         "MetaRemove:pdfx:Company:x"};
  parse_options(doc->options, 6, items);
  apply_document_options(*doc);
  EXPECT_STREQ(doc->owner_password, "pw");
  EXPECT_STREQ(doc->magic_comment, "abc");
  ASSERT_EQ(doc->do_not_fix_length, 539);
  for (int i = 0; i < doc->do_not_fix_length; ++i)
    EXPECT_EQ(doc->do_not_fix.ptr[i], (i == 12 || i == 535 || i == 538) ? 1 : 0) << i;

  // The table is emptied before each pass.
  const char* again[] = {"DoNotFix:7"};
  parse_options(doc->options, 1, again);
  apply_document_options(*doc);
  ASSERT_EQ(doc->do_not_fix_length, 8);
  EXPECT_EQ(doc->do_not_fix.ptr[7], 1);
  EXPECT_EQ(doc->do_not_fix.ptr[12 % 8], 0);

  const char* long_password[] = {nullptr};
  std::string item = "OwnerPassword:" + std::string(400, 'p');
  long_password[0] = item.c_str();
  parse_options(doc->options, 1, long_password);
  apply_document_options(*doc);
  EXPECT_EQ(std::strlen(doc->owner_password), 255u);
  opstack_free();
}

// MetaRemove of a pdfx: name takes the entry out of the information dictionary too.
TEST(Drivers, MetaRemoveOfAnInfoKey) {
  const std::string dir = vtest::temp_dir();
  std::string pdf =
      vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                       "<< /Title (Kept) /Company (Gone) >>"});
  const std::string root = "/Root 1 0 R >>";
  pdf.replace(pdf.rfind(root), root.size(), "/Root 1 0 R /Info 3 0 R >>");
  vtest::write_file(dir + "/in.pdf", pdf);
  ASSERT_EQ(save(dir + "/in.pdf", dir + "/out.pdf", {"MetaRemove:pdfx:Company"}), kWritten);
  const std::string out = vtest::read_file(dir + "/out.pdf");
  EXPECT_NE(out.find("(Kept)"), std::string::npos);
  EXPECT_EQ(out.find("Company"), std::string::npos);
}

TEST(Drivers, ConversionCountsProgressAndSetsTheDebugWord) {
  const std::string dir = vtest::temp_dir();
  const std::string out = dir + "/a.pdf";
  // 3 pages of device RGB with fonts that are not embedded: the opening, the conversion, ReTag,
  // the colour rerun and the last walk after the font embedding each count the pages once; the
  // check alone counts the opening, the colour rerun and the font walk.
  struct {
    int32_t word;
    int total;
  } cases[] = {{0x0D000000, 12}, {0x2D000000, 15}};
  for (const auto& c : cases) {
    VARNEL_CALLBACKS cb = host_table();
    std::remove(out.c_str());
    // Without the host's RGB profile the output intent cannot be made: written, errors left.
    EXPECT_EQ(SavePDFA(&cb, sample_pdf().c_str(), out.c_str(), "", c.word), -1);
    EXPECT_TRUE(exists(out));
    EXPECT_EQ(debug_word(), uint32_t(c.word));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(c.total, c.total));
    cb = host_table();
    // The result follows the counted findings delivered to the host.
    const int rc = CheckPDFA(&cb, sample_pdf().c_str(), "", c.word | 0x20000);
    bool counted = false;
    for (const auto& m : messages)
      counted = counted || (m.flags & 0x10) == 0;
    EXPECT_EQ(rc, counted ? -1 : 0);
    // Every pass a PDF/A check runs is built: no partial verdict is announced.
    EXPECT_EQ(log_text.find("not checked yet"), std::string::npos) << log_text;
    EXPECT_EQ(debug_word(), uint32_t(c.word | 0x20000) & ~0x20000000u);
    EXPECT_NE(debug_text.find("checking EmbeddAllFonts\n"), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(9, 9));
  }
  set_debug_word(0);
}

} // namespace

namespace {

std::string qpdf_out(const std::string& args) {
  return vtest::run_command("qpdf " + args + " 2>&1", true).out;
}

// A plain C host rewrites real files with option lists; qpdf confirms each effect.
TEST(Drivers, CHostOptionListsCheckedWithQpdf) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string encrypted = encrypted_sample(dir);
  auto r =
      vtest::run_command(vtest::shell_quote(vtest::binary_dir() + "/tests/chost_save_options") +
                         " " + vtest::shell_quote(sample_pdf()) + " " +
                         vtest::shell_quote(encrypted) + " secret " + vtest::shell_quote(dir));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "xref 0\ncompress 0\naes 0\npdf14 0\nmagic 0\nnosec 0\nkeep 0\nno-owner 14\n");
  auto file = [&](const char* name) { return vtest::shell_quote(dir + "/" + name + ".pdf"); };
  for (const char* name : {"xref", "compress", "aes", "pdf14", "magic", "nosec", "keep"}) {
    SCOPED_TRACE(name);
    std::string check = qpdf_out(std::string("--check ") + file(name));
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  }
  EXPECT_NE(vtest::read_file(dir + "/xref.pdf").find("/XRef"), std::string::npos);
  EXPECT_NE(qpdf_out("--show-xref " + file("compress")).find("compressed"), std::string::npos);
  const std::string aes = qpdf_out("--show-encryption " + file("aes"));
  EXPECT_NE(aes.find("R = 4"), std::string::npos) << aes;
  EXPECT_NE(aes.find("AESv2"), std::string::npos) << aes;
  EXPECT_NE(aes.find("P = -3904"), std::string::npos) << aes;
  const std::string v14 = vtest::read_file(dir + "/pdf14.pdf");
  EXPECT_EQ(v14.rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_EQ(v14.find("/XRef"), std::string::npos); // PDF 1.4 has no cross-reference streams
  EXPECT_NE(vtest::read_file(dir + "/magic.pdf").find("\n%varnel-host\n"), std::string::npos);
  EXPECT_NE(qpdf_out("--show-encryption " + file("nosec")).find("File is not encrypted"),
            std::string::npos);
  // The input's encryption is kept, with the owner password that unlocked it.
  const std::string keep = qpdf_out("--password=secret --show-encryption " + file("keep"));
  EXPECT_NE(keep.find("R = 6"), std::string::npos) << keep;
  EXPECT_NE(keep.find("Supplied password is owner password"), std::string::npos) << keep;
}

} // namespace

namespace {

// References that name no object (an object holding a reference to itself, a loop of two, a
// chain of more than 4,095 links) become null where they stand, in every writer's walk: the
// file is written, passes qpdf --check, and the chain that can be followed still leads to its
// object.
TEST(Drivers, ReferenceLoopsAndLongChainsBecomeNull) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string content = "BT /F1 12 Tf 10 10 Td (Hi) Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Self 4 0 R /Loop 5 0 R /Long 7 0 R /Short [8 0 R] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Resources << "
      "/Font << /F1 10 0 R >> /Loop 6 0 R >> /Annots [11 0 R] >>",
      "4 0 R",
      "6 0 R",
      "5 0 R",
  };
  // Object 7 starts a chain of 5,000 references; object 8 one of 10 that ends in a string.
  const int long_chain = 5000, short_chain = 10;
  const int first_long = 100, first_short = first_long + long_chain + 1;
  objects.push_back(std::to_string(first_long) + " 0 R");
  objects.push_back(std::to_string(first_short) + " 0 R");
  objects.push_back("<< /Filter 4 0 R /DecodeParms 5 0 R /Type 6 0 R /Length " +
                    std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths 4 0 R >>");
  objects.push_back("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 4 0 R /Popup 5 0 R >>");
  while (int(objects.size()) < first_long - 1)
    objects.push_back("null");
  for (int i = 0; i < long_chain; ++i)
    objects.push_back(std::to_string(first_long + i + 1) + " 0 R");
  objects.push_back("(end of the long chain)");
  for (int i = 0; i < short_chain; ++i)
    objects.push_back(std::to_string(first_short + i + 1) + " 0 R");
  objects.push_back("(end of the short chain)");
  const std::string in = dir + "/loops.pdf";
  vtest::write_file(in, vtest::make_pdf(objects));

  const std::string out = dir + "/out.pdf";
  const struct {
    const char* what;
    std::function<int()> run;
    std::string written;
  } modes[] = {
      {"plain", [&] { return save(in, out, {}); }, out},
      {"xref",
       [&] {
         return save(in, out, {"XRef", "CompressObjects"});
       },
       out},
      {"linearize", [&] { return LinearizePDFA(in.c_str(), out.c_str(), ""); }, out},
      {"linearize streams",
       [&] {
         return save(in, out, {"Linearize", "XRef", "CompressObjects"});
       },
       out},
      {"split by pages", [&] { return SplitPDFA(in.c_str(), out.c_str(), "", 0, 1); },
       out + ".0001.pdf"},
      {"split by size", [&] { return SplitPDFA(in.c_str(), out.c_str(), "", 100000, 0); },
       out + ".0001.pdf"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.what);
    std::remove(m.written.c_str());
    EXPECT_EQ(m.run(), kWritten) << debug_text;
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(m.written), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    auto short_end =
        vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(m.written) +
                               " - | grep -a -c 'end of the short chain'",
                           true);
    EXPECT_EQ(short_end.out, "1\n") << "the chain within the cap still leads to its object";
    auto long_end =
        vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(m.written) +
                               " - | grep -a -c 'end of the long chain'",
                           true);
    EXPECT_EQ(long_end.out, "0\n") << "a chain past the cap is not followed";
  }
}

} // namespace
