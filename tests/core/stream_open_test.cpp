// Opening streams: windows over the document's file or a stream's memory, decryption layers
// and crypt filters, filter chains with their parameters, and new stream data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "core/crypt_key.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/md5.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/rc4.h"
#include "core/stream_open.h"
#include "core/value_text.h"
#include "core/xref.h"
#include "object_scan.h"
#include "support/support.h"

using namespace varnel;
using coretest::ObjectScanner;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// Runs f and turns the outcome into a number, so that tables can list expected errors: the code of
// a VarnelError, or 0 when f returns normally. An exception of another type passes through and
// fails the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

// Takes a read shorter than the buffer as the end of the data, so it relies on filters filling the
// whole buffer until then. Data of exactly 4096 bytes need a second read, which returns 0.
std::string read_all(FILTER* f) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    int n = f->read(buf, sizeof buf);
    out.append(reinterpret_cast<char*>(buf), size_t(n));
    if (n < int(sizeof buf)) return out;
  }
}

// Opens (a copy of) the stream and reads all of it.
std::string open_read(const Value& stream, int decode) {
  // open_stream takes over the reference it is given, so it gets its own copy and the caller's
  // Value can be opened again, as many tests do.
  PDFVALUE v{};
  copy_value(v, stream);
  FILTER* f = open_stream(v, decode);
  std::string out;
  try {
    out = read_all(f);
  } catch (...) {
    // Decoding errors can surface while reading, after the chain exists, so it is released before
    // the error goes on to code_of. An error from open_stream itself is thrown before this try
    // block, when there is no chain to release.
    filter_release(&f);
    throw;
  }
  filter_release(&f);
  return out;
}

std::string zlib_compress(const std::string& in) { return vtest::deflate_data(in); }

std::string hex(const std::string& s) { return vtest::to_hex(s); }

// A document over a file of the given bytes.
struct TestDoc {
  DocPtr doc{document_create()};
  std::string path;
  explicit TestDoc(const std::string& bytes, bool in_memory = false) {
    path = vtest::temp_dir() + "/doc.pdf";
    vtest::write_file(path, bytes);
    if (in_memory) {
      // The bytes go into a member first, because the filter is built on a pointer and the
      // constructor's argument may be a temporary that is gone after the call.
      held = bytes;
      doc->pdffile = new_memory_filter(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    } else {
      doc->pdffile = filter_open_read(path.c_str());
    }
  }
  // A stream whose dictionary is dict and whose data starts at offset in the file.
  Value stream(const std::string& dict, int64_t offset, int32_t objnum = 1, int32_t gen = 0) {
    // Parsing with the document lets references such as 9 0 R belong to it. The record added below
    // is what makes the dictionary a stream; its source is the document's own file object, shared
    // by all streams made here.
    Value v = ObjectScanner::parse(dict, doc.get());
    auto* rec = new STREAMREC();
    rec->source = doc->pdffile;
    rec->data_offset = offset;
    rec->objnum = objnum;
    rec->gen = gen;
    rec->doc = doc.get();
    v->u.dict->stream = rec;
    return v;
  }
  // Encryption: the stream key record and a trailer /Encrypt dictionary.
  void encrypt(int method, const std::string& key, const std::string& encrypt_dict) {
    // Stream, string and file key records all get the same method and key. The key must fit into
    // k.key, since its size is not checked before the copy.
    CRYPTKEY& k = doc->stream_key;
    k.method = method;
    k.length = int32_t(key.size());
    std::memcpy(k.key, key.data(), key.size());
    doc->file_key = k;
    doc->string_key = k;
    // Gives the document a new xref section whose trailer holds the /Encrypt dictionary. The same
    // dictionary is also stored in input_encrypt, so both ways to reach it agree.
    doc->xref = xref_section_new(0, 1);
    PDFVALUE t{};
    new_dict_value(t, 3);
    Value e = ObjectScanner::parse(encrypt_dict);
    dict_put(t, builtin_name(N_Encrypt), e);
    doc->xref->trailer = t;
    assign_value(doc->input_encrypt, e); // as the open keeps it
  }
  std::string held;
};

// The per-object key: MD5 of the key, 3 bytes of object number, 2 of generation[, "sAlT"].
std::string object_key(const std::string& key, int num, int gen, bool aes) {
  // The numbers go in low byte first: object 7, generation 2 appends 07 00 00 02 00 to the key.
  std::string b = key;
  b += char(num);
  b += char(num >> 8);
  b += char(num >> 16);
  b += char(gen);
  b += char(gen >> 8);
  if (aes) b += "sAlT";
  uint8_t d[16];
  md5_digest(b.data(), b.size(), d);
  // An RC4 key is the file key's length plus 5, at most 16 bytes: a 5-byte key gives 10, a 16-byte
  // key gives 16. For AES the whole digest is used.
  return std::string(reinterpret_cast<char*>(d), aes ? 16 : std::min<size_t>(16, key.size() + 5));
}

// RC4 is symmetric, so this one function produces the encrypted test data that the library must
// turn back. The data parameter is a copy and is changed in place.
std::string rc4(const std::string& key, std::string data) {
  RC4STATE st;
  rc4_setup(st, reinterpret_cast<const uint8_t*>(key.data()), int(key.size()));
  rc4_crypt(st, reinterpret_cast<uint8_t*>(data.data()), data.size());
  return data;
}

// Encrypts with the openssl tool, so the expected bytes do not come from the library under test.
// The key size picks the cipher: 16 bytes give aes-128-cbc.
std::string aes_cbc(const std::string& plain, const std::string& key) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/p", plain);
  const std::string iv = "00112233445566778899aabbccddeeff";
  auto r = vtest::run_command("openssl enc -aes-" + std::to_string(key.size() * 8) + "-cbc -K " +
                              hex(key) + " -iv " + iv + " -in " + dir + "/p -out " + dir + "/c");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The IV goes in front of the ciphertext, because a PDF AES stream carries it as its first 16
  // bytes.
  return vtest::from_hex(iv) + vtest::read_file(dir + "/c");
}

TEST(OpenStream, RawDataEndAtAConfirmedLengthOrAtTheEndstreamKeyword) {
  std::string file = "1 0 obj\n<<>>stream\nABCDEFGHIJ\nendstream\nendobj\n";
  int64_t off = int64_t(file.find("ABC"));
  TestDoc t(file);
  // A /Length that endstream follows is the data's length.
  EXPECT_EQ(open_read(t.stream("<< /Length 10 >>", off), 0), "ABCDEFGHIJ");
  // 10.4 is rounded to 10, which the endstream after the line end confirms.
  EXPECT_EQ(open_read(t.stream("<< /Length 10.4 >>", off), 0), "ABCDEFGHIJ");
  // Any other /Length (too short, too long, negative, unreadable, missing): the data end at
  // the endstream keyword, without the line end before it.
  for (const char* dict :
       {"<< /Length 4 >>", "<< /Length 3.6 >>", "<< /Length 12 >>", "<< /Length 999 >>",
        "<< /Length -3 >>", "<< >>", "<< /Length 9 0 R >>", "<< /Length (x) >>"}) {
    // With no /Filter, opening with and without decoding must give the same bytes. A /Length of 12
    // passes the 10 data bytes and the line end and lands inside the keyword, so it is not
    // confirmed.
    EXPECT_EQ(open_read(t.stream(dict, off), 0), "ABCDEFGHIJ") << dict;
    EXPECT_EQ(open_read(t.stream(dict, off), 1), "ABCDEFGHIJ") << dict;
  }
  // The document's file is left at the data as well.
  EXPECT_EQ(t.doc->pdffile->tell(), off);
  // Without endstream the data end at endobj; without either at the end of the file.
  std::string no_end = "1 0 obj\n<<>>stream\nABCDEF\r\nendobj\n2 0 obj\n";
  // The offset found above still fits, because these files start with the same 19 bytes. The CR LF
  // before endobj is not part of the data.
  TestDoc u(no_end);
  EXPECT_EQ(open_read(u.stream("<< /Length 2 >>", off), 0), "ABCDEF");
  std::string cut = "1 0 obj\n<<>>stream\nABCDEF";
  TestDoc v(cut);
  EXPECT_EQ(open_read(v.stream("<< /Length 99 >>", off), 0), "ABCDEF");
}

TEST(OpenStream, FilterChainsAndParameters) {
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
  std::string z = zlib_compress(text);
  // Up-predicted rows of 4 columns.
  std::string rows = text.substr(0, 40), up;
  // Each row becomes a tag byte 2 and the differences from the row above, with zeros above the
  // first row. The 40 characters give 10 rows of 5 bytes; the second row, "4567" after "0123", is
  // stored as 2, 4, 4, 4, 4.
  for (size_t r = 0; r < rows.size() / 4; ++r) {
    up += char(2);
    for (size_t i = 0; i < 4; ++i)
      up += char(rows[r * 4 + i] - (r ? rows[(r - 1) * 4 + i] : 0));
  }
  // Prediction is applied before compression, so a reader has to inflate first and undo the
  // predictor afterwards. The hex layer added next is the outermost and ends with its own '>'
  // mark.
  std::string zup = zlib_compress(up);
  std::string hexzup = hex(zup) + ">";
  std::string lzw0 = vtest::from_hex("800b6050220c0c8501"); // "-----A---B" with early change 1
  // decode 0 asks for the data with the filters left in place, decode 1 for the filters to be
  // undone. Decoding stops at the first filter that is an image filter or unknown: [/FlateDecode
  // /DCTDecode] is inflated, while [/Foo /FlateDecode] stays raw although flate could be decoded.
  struct {
    const char* what;
    std::string dict;
    std::string data;
    int decode;
    std::string out;
  } rows_[] = {
      {"flate", "<< /Filter /FlateDecode >>", z, 1, text},
      {"flate raw", "<< /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>", z, 0, z},
      {"flate then an image filter", "<< /Filter [/FlateDecode /DCTDecode] >>", z, 1, text},
      {"an image filter alone: raw", "<< /Filter /DCTDecode >>", z, 1, z},
      {"unknown filter first", "<< /Filter [/Foo /FlateDecode] >>", z, 1, z},
      {"predictor on the inflated data only",
       "<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 "
       ">>] >>",
       hexzup, 1, rows},
      {"one parameter dictionary for the chain",
       "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>", zup, 1, rows},
      {"lzw", "<< /Filter /LZWDecode >>", lzw0, 1, "-----A---B"},
      {"lzw early change 0 changes nothing this short",
       "<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>", lzw0, 1, "-----A---B"},
      {"identity crypt filter first, unencrypted document", "<< /Filter [/Crypt /FlateDecode] >>",
       z, 1, text},
      {"no filter: raw", "<< /Length 6 >>", text, 1, text},
  };
  for (const auto& r : rows_) {
    std::string file = "1 0 obj " + r.dict + " stream\n" + r.data + "\nendstream\rendobj\n";
    TestDoc t(file);
    // " stream\n" is 8 characters long, so the offset points at the first data byte, whatever the
    // length of the dictionary before it.
    int64_t off = int64_t(file.find(" stream\n") + 8);
    // Both sides are compared as hex, so that a mismatch in binary data prints legibly.
    EXPECT_EQ(hex(open_read(t.stream(r.dict, off), r.decode)), hex(r.out)) << r.what;
  }
}

// The end of the data must hold even against a decoder that would read further. The 'e' of
// endstream is itself a hex digit, so a hex decoder without its '>' would take it as data unless
// the keyword is cut off.
TEST(OpenStream, DecodersStopAtTheEndOfTheStreamData) {
  std::string z = zlib_compress("flate data");
  struct {
    const char* what;
    // The after text follows the data with nothing between them, so a row can put endstream right
    // against the last data byte.
    std::string dict, data, after;
    std::string out;
    int code;
  } rows[] = {
      {"hex without '>' right before the keyword, /Length holds",
       "<< /Filter /ASCIIHexDecode "
       "/Length 6 >>",
       "414243", "endstream\nendobj", "ABC", 0},
      {"hex without '>' before LF endstream, /Length wrong",
       "<< /Filter /ASCIIHexDecode "
       "/Length 2 >>",
       "414243", "\nendstream\nendobj", "ABC", 0},
      {"hex, no /Length: the keyword is cut", "<< /Filter /ASCIIHexDecode >>", "4142",
       "\r\nendstream\r\n", "AB", 0},
      {"a85 without ~>, /Length holds", "<< /Filter /ASCII85Decode /Length 7 >>", "87cURDZ",
       "\r\nendstream", "Hello", 0},
      {"/Length too short: read on to the decoder's end",
       "<< /Filter /ASCIIHexDecode /Length 2 "
       ">>",
       "414243>", " garbage", "ABC", 0},
      {"/Length too long for flate", "<< /Filter /FlateDecode /Length 9999 >>", z,
       "\nendstream\nendobj\n", "flate data", 0},
      {"hex running into the keyword without a /Length: the data end there",
       "<< /Filter /ASCIIHexDecode >>", "41", "endstream", "A", 0},
  };
  for (const auto& r : rows) {
    std::string file = "1 0 obj <<>> stream\n" + r.data + r.after;
    TestDoc t(file);
    std::string got;
    // The offset 20 is the length of "1 0 obj <<>> stream\n". The dictionary in the file stays
    // empty, as the one that counts is passed to stream(). If opening throws, got stays empty.
    int code = code_of([&] { got = open_read(t.stream(r.dict, 20), 1); });
    EXPECT_EQ(code, r.code) << r.what;
    EXPECT_EQ(got, r.out) << r.what;
  }
}

TEST(OpenStream, ErrorsOfTypesAndParameters) {
  struct {
    const char* dict;
    int code;
  } rows[] = {
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 0 >> >>", RANGECHECK},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /BitsPerComponent 16 >> >>",
       RANGECHECK},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 4 >> >>",
       UNDEFINEDRESULT},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 3 >> >>", RANGECHECK},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 10 /Colors 0 >> >>", RANGECHECK},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 4 /Columns 300000 >> >>",
       LIMITCHECK},
      {"<< /Filter /FlateDecode /DecodeParms 5 >>", TYPECHECK},
      {"<< /Filter [5] >>", TYPECHECK},
      {"<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null] >>", RANGECHECK},
  };
  // The data are hex text and not deflate data, so the codes expected from the flate rows must
  // come from checking the dictionary. One of the rows gives a /DecodeParms array shorter than its
  // /Filter array, which is a range error.
  std::string file = "1 0 obj <<>> stream\n414243>\nendstream\n";
  TestDoc t(file);
  for (const auto& r : rows)
    EXPECT_EQ(code_of([&] { open_read(t.stream(r.dict, 20), 1); }), r.code) << r.dict;
  // Predictor 1 asks for nothing else; a real predictor is rounded.
  PREDICTORPARAMS p;
  // Predictor 1 means no prediction, so the other entries are not checked and a negative /Columns
  // raises no error.
  read_decode_parms(p, ObjectScanner::parse("<< /Predictor 1 /Columns -5 >>"));
  EXPECT_EQ(p.predictor, 1);
  read_decode_parms(p, ObjectScanner::parse("<< /Predictor 11.6 /Colors 3 /Columns 5 "
                                            "/BitsPerComponent 4 >>"));
  // 11.6 is rounded to 12. Three colors of 4 bits make 12 bits per pixel, rounded up to 2 bytes; 5
  // columns make 60 bits per row, rounded up to 8 bytes.
  EXPECT_EQ(p.predictor, 12);
  EXPECT_EQ(p.bytes_per_pixel, 2);
  EXPECT_EQ(p.row_bytes, 8);
  // p still holds predictor 12 from the call before, so the 1 expected here shows that the
  // function resets it. An array is not searched for a dictionary; picking the entry for a filter
  // is up to the caller.
  read_decode_parms(p, ObjectScanner::parse("[<< /Predictor 12 >>]"));
  EXPECT_EQ(p.predictor, 1);
  // Not a stream.
  Value d = ObjectScanner::parse("<< /Length 3 >>");
  // A dictionary without a stream record is refused with a type error, even if it has a /Length.
  EXPECT_EQ(code_of([&] { open_read(d, 1); }), TYPECHECK);
}

TEST(OpenStream, EncryptedStreamsAndCryptFilters) {
  if (!vtest::require_tool("openssl")) return;
  std::string text = "BT /F1 12 Tf 72 712 Td (encrypted content) Tj ET";
  std::string z = zlib_compress(text);
  // The 16 key bytes include no zero, which would end the literal early when the string is built
  // from it.
  const std::string file_key = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xf0\x01";
  const int num = 7, gen = 2;
  // Encryption is the outermost layer: the text is compressed first and encrypted second, so
  // opening must decrypt before it inflates.
  std::string rc4_data = rc4(object_key(file_key, num, gen, false), z);
  std::string aes_data = aes_cbc(z, object_key(file_key, num, gen, true));
  // /Emb has a method of its own, AES, and /Plain has none. The rows name them from a document
  // with a different stream method, to show that the named filter replaces that method and is not
  // added to it.
  const std::string cf = "<< /CF << /Emb << /CFM /AESV2 >> /Plain << /CFM /None >> >> >>";
  struct {
    const char* what;
    int method; // the document's stream method
    std::string dict, data;
    // The object number goes into the key, so it must be the one the data were encrypted with. The
    // row with 0 passes plain compressed data, as such a stream is not decrypted.
    int32_t objnum;
    std::string out;
  } rows[] = {
      {"rc4", kCryptRC4, "<< /Filter /FlateDecode >>", rc4_data, num, text},
      {"aes", kCryptAES, "<< /Filter /FlateDecode >>", aes_data, num, text},
      {"aes raw with /Length", kCryptAES, "<< /Length " + std::to_string(aes_data.size()) + " >>",
       aes_data, num, z},
      {"object number 0 is never encrypted", kCryptRC4, "<< /Filter /FlateDecode >>", z, 0, text},
      {"identity crypt filter alone", kCryptRC4, "<< /Filter /Crypt >>", z, num, z},
      {"identity crypt filter before flate", kCryptRC4, "<< /Filter [/Crypt /FlateDecode] >>", z,
       num, text},
      {"crypt filter named Identity", kCryptAES,
       "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>", z, num,
       text},
      {"named crypt filter: its own method, once", kCryptRC4,
       "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Type /CryptFilterDecodeParms /Name "
       "/Emb >> null] >>",
       aes_data, num, text},
      {"named crypt filter of method None", kCryptAES,
       "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Plain >> null] >>", z, num, text},
  };
  for (const auto& r : rows) {
    std::string file = "7 2 obj <<>> stream\n" + r.data + "\nendstream\nendobj\n";
    TestDoc t(file);
    t.encrypt(r.method, file_key, cf);
    // The generation must match the one used for object_key above, or the derived key would differ
    // and the data would not decrypt.
    Value s = t.stream(r.dict, 20, r.objnum, gen);
    EXPECT_EQ(hex(open_read(s, 1)), hex(r.out)) << r.what;
  }
  // 48 bytes of AES data (IV and two blocks) opened raw: 32 less the padding.
  std::string plain(20, 'q');
  std::string enc = aes_cbc(plain, object_key(file_key, num, gen, true));
  ASSERT_EQ(enc.size(), 48u);
  TestDoc t("7 2 obj <<>> stream\n" + enc + "\nendstream\n");
  t.encrypt(kCryptAES, file_key, "<< >>");
  // Opening without decoding leaves out the filters but still decrypts. Of the 48 bytes the first
  // 16 are the IV, and of the other 32 the last 12 are padding, which leaves the 20 plain bytes.
  EXPECT_EQ(open_read(t.stream("<< /Length 48 >>", 20, num, gen), 0), plain);
  EXPECT_EQ(stream_crypt_method(t.stream("<< /Length 48 >>", 20, num, gen)), kCryptAES);
  // A document that leaves metadata in the clear.
  TestDoc m("7 2 obj <<>> stream\n" + text + "\nendstream\n");
  m.encrypt(kCryptAES, file_key, "<< /EncryptMetadata false >>");
  // The type /Metadata together with /EncryptMetadata false turns decryption off for this stream,
  // although the document's method is AES and the object number is not 0.
  Value meta = m.stream("<< /Type /Metadata /Subtype /XML >>", 20, num, gen);
  EXPECT_EQ(stream_crypt_method(meta), kCryptNone);
  EXPECT_EQ(open_read(meta, 1), text);
}

TEST(OpenStream, ChainsShareTheFileAndNeverCloseIt) {
  std::string a = std::string(9000, 'a'), b = std::string(7000, 'b');
  std::string za = zlib_compress(a), zb = zlib_compress(b);
  std::string file =
      "1 0 obj <<>> stream\n" + za + "\nendstream\n2 0 obj <<>> stream\n" + zb + "\nendstream\n";
  TestDoc t(file);
  // Both objects have a header of 20 bytes, so the second data offset is also 20 past the start of
  // its object.
  int64_t offa = 20, offb = int64_t(file.find("2 0 obj") + 20);
  Value sa = t.stream("<< /Filter /FlateDecode >>", offa, 1);
  Value sb = t.stream("<< /Filter /FlateDecode >>", offb, 2);
  PDFVALUE ca{}, cb{};
  copy_value(ca, sa);
  copy_value(cb, sb);
  FILTER* fa = open_stream(ca, 1);
  FILTER* fb = open_stream(cb, 1);
  std::string ra, rb;
  uint8_t buf[333];
  // The two chains take turns on one file, so neither may count on the file position it left
  // behind. With 333-byte reads, 9000 bytes end on the 28th read and 7000 on the 22nd; the shorter
  // chain is then read on and must return 0.
  for (bool more = true; more;) {
    int na = fa->read(buf, sizeof buf);
    ra.append(reinterpret_cast<char*>(buf), size_t(na));
    int nb = fb->read(buf, sizeof buf);
    rb.append(reinterpret_cast<char*>(buf), size_t(nb));
    more = na == int(sizeof buf) || nb == int(sizeof buf);
  }
  filter_release(&fa);
  filter_release(&fb);
  EXPECT_TRUE(ra == a);
  EXPECT_TRUE(rb == b);
  // The document's own stream still reads its file.
  t.doc->pdffile->seek(0);
  EXPECT_EQ(t.doc->pdffile->getc(), '1');
  // Opening sb again after its first chain was released shows that the release left the stream and
  // the shared file usable.
  EXPECT_EQ(open_read(sb, 1).size(), b.size());
}

TEST(OpenStream, DocumentHeldInMemory) {
  std::string text = "in memory";
  std::string file = "1 0 obj <<>> stream\n" + zlib_compress(text) + "\nendstream\n";
  TestDoc t(file, true);
  EXPECT_EQ(open_read(t.stream("<< /Filter /FlateDecode >>", 20), 1), text);
  // The offset lies far behind the end of the memory, which is reported as an I/O error and not as
  // empty data.
  EXPECT_EQ(code_of([&] { open_read(t.stream("<< /Length 3 >>", 100000), 0); }), IOERROR);
}

// Builds a stream that belongs to no document: its bytes are held in a PDFOSTREAM, which serves as
// the record's source.
Value fresh_stream(const std::string& dict, const std::string& bytes) {
  Value v = ObjectScanner::parse(dict);
  auto* data = new PDFOSTREAM();
  data->write(bytes.data(), unsigned(bytes.size()));
  auto* rec = new STREAMREC();
  rec->source = data;
  v->u.dict->stream = rec;
  return v;
}

// Returns a bare pointer that the caller has to hand on; here it goes to flate_compress_stream,
// which makes it the stream's source or puts compressed data in its place.
PDFOSTREAM* data_of(const std::string& bytes) {
  auto* d = new PDFOSTREAM();
  d->write(bytes.data(), unsigned(bytes.size()));
  return d;
}

// A missing key gives the text "null", which the tests use to check that an entry was removed.
std::string text_of(const Value& dict, int32_t key) {
  Value v = dict_get(dict, builtin_name(key));
  return value_to_text(v.get());
}

TEST(FlateCompressStream, KeepsRawDataUnlessCompressionPays) {
  struct {
    const char* what;
    std::string dict;
    std::string data;
    int force;
    bool compressed;
    std::string parms; // /DecodeParms afterwards
  } rows[] = {
      {"15 bytes stay raw", "<< /Filter /LZWDecode /DecodeParms << /Predictor 12 >> >>",
       "fifteen bytes!!", 0, false, "null"},
      {"1000 zeros are compressed", "<< /DecodeParms [null] >>", std::string(1000, '\0'), 0, true,
       "null"},
      {"random data stays raw", "<< >>", std::string(), 0, false, "null"},
      {"forced: always compressed, parameters kept", "<< /DecodeParms << /Predictor 12 >> >>",
       "abc", 1, true, "<</Predictor 12>>"},
      {"forced: parameters of another filter list dropped",
       "<< /Filter [/A85 /LZW] /DecodeParms [null << /EarlyChange 0 >>] >>", "abc", 1, true,
       "null"},
  };
  // The fixed seed makes the random bytes the same on each run. Index 2 is the "random data" row,
  // so a row inserted before it would shift the data to the wrong case.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i)
    rows[2].data += char(rng());
  for (const auto& r : rows) {
    Value s = ObjectScanner::parse(r.dict);
    STREAMREC* rec = flate_compress_stream(s, data_of(r.data), r.force);
    ASSERT_EQ(s->u.dict->stream, rec) << r.what;
    // The new data are held in memory, so the record has neither an offset in a file nor a
    // document.
    EXPECT_EQ(rec->data_offset, -1);
    EXPECT_EQ(rec->doc, nullptr);
    auto* kept = static_cast<PDFOSTREAM*>(rec->source);
    // name_id gives -1 for a missing /Filter. When the data stay raw, an old entry such as
    // /LZWDecode has to go, because the new bytes were never encoded with it.
    EXPECT_EQ(name_id(dict_get(s, builtin_name(N_Filter))), r.compressed ? N_FlateDecode : -1)
        << r.what;
    EXPECT_EQ(text_of(s, N_Length), std::to_string(kept->size())) << r.what;
    Value parms = dict_get(s, builtin_name(N_DecodeParms));
    EXPECT_EQ(parms.type(), r.parms == "null" ? PDF_NULL : PDF_DICT) << r.what;
    if (r.compressed) {
      // Forced compression may make short data longer, as with "abc", so the bound allows 20 bytes
      // of overhead.
      EXPECT_LT(kept->size(), r.data.size() + 20) << r.what;
    } else {
      EXPECT_EQ(kept->size(), r.data.size()) << r.what;
    }
    // Decoded through the general filters it is the data again (unless parameters apply).
    if (r.parms == "null") {
      // Left out when a predictor is kept, since decoding would then apply it to data that were
      // never predicted.
      EXPECT_TRUE(open_read(s, 1) == r.data) << r.what;
    }
  }
}

TEST(FlateCompressStream, NullValueAndItsOwnDataAgain) {
  Value s;
  // A null value is turned into a new stream dictionary, so the caller need not create one first.
  flate_compress_stream(s, data_of(std::string(500, 'x')), 0);
  ASSERT_TRUE(value_is_stream(s));
  EXPECT_EQ(name_id(dict_get(s, builtin_name(N_Filter))), N_FlateDecode);
  // The stream's own data given back to it: replaced by its compression, then kept as it is
  // (compressed bytes do not compress); nothing freed is used.
  Value t = fresh_stream("<< /Length 40 >>", std::string(40, 'y'));
  auto* own = static_cast<PDFOSTREAM*>(t->u.dict->stream->source);
  flate_compress_stream(t, own, 0);
  EXPECT_EQ(open_read(t, 1), std::string(40, 'y'));
  // Read without decoding, this is the compressed form, which becomes the plain data of the next
  // call.
  std::string packed = open_read(t, 0);
  own = static_cast<PDFOSTREAM*>(t->u.dict->stream->source);
  flate_compress_stream(t, own, 0);
  EXPECT_EQ(t->u.dict->stream->source, own);
  // The compressed bytes are now the stream's raw data. A /Filter left behind would inflate them,
  // and the decoding read below would return the 40 letters instead of packed.
  EXPECT_EQ(text_of(t, N_Filter), "null");
  EXPECT_EQ(open_read(t, 1), packed);
  // A chain stays readable after the last reference to its stream is given to it.
  PDFVALUE only = t.release();
  FILTER* f = open_stream(only, 1);
  EXPECT_EQ(read_all(f), packed);
  filter_release(&f);
}

} // namespace
