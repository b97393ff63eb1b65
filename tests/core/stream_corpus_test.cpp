// Streams of real files decode to exactly the bytes qpdf gives for them. Each file is first
// rewritten by qpdf without object streams and encryption (keeping every stream's filters),
// so that its streams sit at offsets qpdf lists; qpdf then writes every stream it can decode
// with the general filters, and those are compared with ours.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/file_stream.h"
#include "core/names.h"
#include "core/security_handler.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "object_scan.h"
#include "support/support.h"

using namespace varnel;

namespace {

// Files whose streams use the less common filters, then every n-th file of each folder.
const char* const kChosen[] = {
    "qpdf/bad-content.pdf",
    "qpdf/broken-lzw.pdf",
    "qpdf/copy-foreign-objects-in.pdf",
    "qpdf/damaged-stream.pdf",
    "qpdf/filter-on-write.pdf",
    "qpdf/good8.pdf",
    "qpdf/image-streams.pdf",
    "qpdf/lin5.pdf",
    "qpdf/lin7.pdf",
    "qpdf/stream-data.pdf",
    "qpdf/metadata-crypt-filter.pdf",
    "qpdf/nontrivial-crypt-filter.pdf",
    "qpdf/split-exp-1.pdf",
    "qpdf/unfilterable-with-crypt.pdf",
    "pdfjs/asciihexdecode.pdf",
    "pdfjs/S2.pdf",
    "pdfjs/bug864847.pdf",
    "pdfjs/cmykjpeg.pdf",
    "pdfjs/issue6108.pdf",
    "pdfjs/transparent.pdf",
    "pdfjs/issue14256.pdf",
    "pdfjs/personwithdog.pdf",
    "pdfjs/PDFBOX-3148-2-fuzzed.pdf",
    "pdfjs/poppler-90-0-fuzzed.pdf",
};
constexpr int kStride = 29; // every 29th file of qpdf/ and pdfjs/ besides
constexpr int kMaxStreamsPerFile = 60;

struct Listed {
  int num;
  std::string datafile;
};

// Streams qpdf decoded completely (its JSON drops /Filter from those).
std::vector<Listed> decoded_streams(const std::string& json) {
  std::string py = "import json,sys\n"
                   "d=json.load(open(sys.argv[1]))\n"
                   "for k,v in d['qpdf'][1].items():\n"
                   "  s=v.get('stream') if isinstance(v,dict) else None\n"
                   "  if s and s.get('datafile') and '/Filter' not in s['dict']:\n"
                   "    print(k.split()[0][4:], s['datafile'])\n";
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/l.py", py);
  auto r = vtest::run_command("python3 " + dir + "/l.py " + vtest::shell_quote(json));
  std::vector<Listed> out;
  std::istringstream in(r.out);
  Listed l;
  while (in >> l.num >> l.datafile)
    out.push_back(l);
  return out;
}

// Where qpdf is more lenient than our decoders by design: the short filter names of inline
// images used in a stream (not general filters here: the data comes raw), and ASCII85 data
// whose end is broken (IOERROR here).
bool refused_on_purpose(const Value& stream, int code) {
  Value filter = dict_get(stream, builtin_name(N_Filter));
  std::vector<int32_t> ids;
  if (filter.type() == PDF_ARRAY) {
    for (int32_t i = 0; i < value_length(filter); ++i)
      ids.push_back(name_id(array_get(filter, i)));
  } else {
    ids.push_back(name_id(filter));
  }
  for (int32_t id : ids) {
    if (id == N_AHx || id == N_A85 || id == N_LZW || id == N_Fl || id == N_RL) return true;
    if (id == N_ASCII85Decode && code == IOERROR) return true;
  }
  return false;
}

struct Tally {
  int compared = 0, mismatched = 0, opened = 0, known = 0;
};

// The trailer dictionary of a file qpdf wrote (one classic table: the last "trailer").
Value trailer_of(const std::string& bytes, PDFDOC* doc) {
  size_t at = bytes.rfind("trailer");
  if (at == std::string::npos) return Value();
  return coretest::ObjectScanner::parse(bytes.substr(at + 7), doc);
}

// Rewrites the file with qpdf (object streams off, filters kept; decrypted unless
// keep_encryption), then opens every stream qpdf decodes and compares.
void compare_file(const std::string& path, const std::string& password, bool keep_encryption,
                  Tally& t) {
  std::string dir = vtest::temp_dir();
  std::string copy = dir + "/p.pdf";
  std::string pw = password.empty() ? "" : " --password=" + vtest::shell_quote(password);
  auto w = vtest::run_command("qpdf --object-streams=disable --stream-data=preserve" + pw +
                                  (keep_encryption ? " " : " --decrypt ") +
                                  vtest::shell_quote(path) + " " + copy,
                              true);
  if (w.exit_code != 0 && w.exit_code != 3) return; // qpdf cannot read it either
  auto xref = vtest::run_command("qpdf --show-xref" + pw + " " + copy);
  auto j = vtest::run_command("qpdf --json=2 --json-key=qpdf --json-stream-data=file "
                              "--json-stream-prefix=" +
                                  dir + "/s --decode-level=generalized" + pw + " " + copy + " > " +
                                  dir + "/j.json",
                              true);
  if (j.exit_code != 0 && j.exit_code != 3) return;
  std::vector<Listed> streams = decoded_streams(dir + "/j.json");
  if (streams.size() > size_t(kMaxStreamsPerFile)) streams.resize(kMaxStreamsPerFile);
  ++t.opened;

  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  doc->pdffile = filter_open_read(copy.c_str());
  ASSERT_NE(doc->pdffile, nullptr);
  std::string bytes = vtest::read_file(copy);
  coretest::ObjectScanner scan(bytes, doc.get());
  scan.set_offsets_from_qpdf(xref.out);
  scan.use_parser(true); // stream records as the library's parser makes them
  if (keep_encryption) {
    Value trailer = trailer_of(bytes, doc.get());
    doc->xref = xref_section_new(0, 1);
    copy_value(doc->xref->trailer, trailer);
    Value id = dict_get(trailer, builtin_name(N_ID));
    assign_value(doc->file_id, id);
    ASSERT_EQ(read_encrypt_dict(*doc, password.c_str()), 1) << path;
    ASSERT_NE(doc->stream_key.method + doc->file_key.method, 0) << path << " is not encrypted";
  }
  for (const auto& s : streams) {
    Value v = scan.object(s.num);
    if (!value_is_stream(v)) continue;
    std::string expect = vtest::read_file(s.datafile);
    std::string got;
    int code = 0;
    try {
      PDFVALUE c{};
      copy_value(c, v);
      FilterPtr<> f(open_stream(c, 1));
      uint8_t buf[8192];
      int n;
      do {
        n = f->read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), size_t(n));
      } while (n == int(sizeof buf));
    } catch (const VarnelError& e) {
      code = e.code;
    }
    ++t.compared;
    if ((code != 0 || got != expect) && refused_on_purpose(v, code)) {
      ++t.known;
      continue;
    }
    if (code != 0 || got != expect) {
      ++t.mismatched;
      ADD_FAILURE() << path << " object " << s.num << ": code " << code << ", " << got.size()
                    << " bytes where qpdf gives " << expect.size();
    }
  }
}

TEST(StreamCorpus, DecodesLikeQpdf) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("python3")) return;
  std::string root = vtest::corpus_dir();
  if (root.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files;
  for (const char* f : kChosen)
    files.push_back(root + "/" + f);
  for (const char* folder : {"qpdf", "pdfjs"}) {
    auto all = vtest::corpus_files(folder, ".pdf");
    for (size_t i = 0; i < all.size(); i += kStride)
      files.push_back(all[i]);
  }
  Tally t;
  for (const auto& path : files)
    compare_file(path, "", false, t);
  EXPECT_GT(t.opened, 40);
  EXPECT_GT(t.compared, 500);
  EXPECT_EQ(t.mismatched, 0);
  EXPECT_LT(t.known, 40);
  std::printf("compared %d streams of %d files (%d refused on purpose)\n", t.compared, t.opened,
              t.known);
}

// Encrypted files kept encrypted: RC4 and AES of every revision, crypt filters, clear metadata
// and encrypted attachments, keys from the security handler.
TEST(StreamCorpus, EncryptedStreamsDecodeLikeQpdf) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("python3")) return;
  std::string root = vtest::corpus_dir();
  if (root.empty()) GTEST_SKIP() << "no corpus";
  const struct {
    const char* file;
    const char* password;
  } files[] = {
      {"V4.pdf", ""},
      {"V4-aes.pdf", ""},
      {"V4-clearmeta.pdf", ""},
      {"V4-aes-clearmeta.pdf", ""},
      {"metadata-crypt-filter.pdf", ""},
      {"encrypted-with-images.pdf", ""},
      {"enc-R2,V1,U=view,O=master.pdf", "view"},
      {"enc-R3,V2,U=view,O=master.pdf", "view"},
      {"enc-XI-R6,V5,U=view,O=master.pdf", "view"},
      {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment"},
      {"enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", "view"},
  };
  Tally t;
  for (const auto& f : files)
    compare_file(root + "/qpdf/" + f.file, f.password, true, t);
  EXPECT_EQ(t.opened, int(std::size(files)));
  EXPECT_GT(t.compared, 40);
  EXPECT_EQ(t.mismatched, 0);
  std::printf("compared %d encrypted streams of %d files (%d refused on purpose)\n", t.compared,
              t.opened, t.known);
}

} // namespace
