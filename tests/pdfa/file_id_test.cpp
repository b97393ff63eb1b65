/*
 * Checks how a document gets its file identifier: which ID arrays are accepted, the digest taken
 * over the loaded objects, and the UUID text formed from it. The digest test builds a small object
 * table in memory and compares the result with an MD5 over bytes written out by hand, so any
 * change in walk order shows. The last test counts reports of LZW filters through the document's
 * counter, with a host callback installed for its duration.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/md5.h"
#include "core/names.h"
#include "pdfa/file_id.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

Value str(const std::string& s) {
  Value v;
  new_string_value(v.get(), s.data(), static_cast<int32_t>(s.size()));
  return v;
}

// Sizes the array to the list first, then copies each item into its slot, so the index stays
// within the allocated elements.
Value array_of(std::initializer_list<PDFVALUE> items) {
  Value v;
  PDFARRAY* a = new_array_value(v.get(), static_cast<int32_t>(items.size()));
  int i = 0;
  for (const PDFVALUE& x : items)
    copy_value(a->elems[i++], x);
  return v;
}

// A usable ID is an array whose first two elements are non-empty strings; a third element is
// ignored. The length limit is inclusive: 24000 bytes pass and 24001 fail. A bare string and a
// reference are refused.
TEST(FileId, Usability) {
  Value ok = str("abc");
  Value empty = str("");
  Value huge = str(std::string(24001, 'h'));
  Value limit = str(std::string(24000, 'h'));
  struct {
    Value id;
    int want;
  } cases[] = {
      {array_of({ok, ok}), 1},
      {array_of({ok, ok, int_value(1)}), 1},
      {array_of({limit, ok}), 1},
      {array_of({ok}), 0},
      {array_of({empty, ok}), 0},
      {array_of({ok, empty}), 0},
      {array_of({huge, ok}), 0},
      {array_of({ok, int_value(1)}), 0},
      {Value::adopt(ref_value(4, 0, nullptr)), 0},
      {Value(ok), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(is_valid_file_id(cases[i].id), cases[i].want) << i;
}

TEST(FileId, DigestOverTheSectionsObjects) {
  DocPtr doc(document_create());
  XREFSECTION* s = xref_section_new(0, 4);
  xref_chain_append(doc->xref, s);
  new_dict_value(s->trailer, 1);
  dict_put(s->trailer, intern_name("Size"), int_value(4));
  new_dict_value(s->entries[0].value, 1); // object 0 is never walked
  assign_value(s->entries[1].value, array_of({int_value(5), str("ab")}));
  new_dict_value(s->entries[2].value, 1);
  dict_put(s->entries[2].value, intern_name("K"), ref_value(3, 0, doc.get()));
  s->entries[3].generation = kFreeGeneration; // free: not walked
  new_dict_value(s->entries[3].value, 1);

  // Entry 1 (array, then its string), then the waiting trailer, then entry 2.
  const uint8_t expected[] = {8, 2,  0, 0, 0, 8, 9, 'a', 'b', 10, 1, 0, 0,
                              0, 10, 1, 0, 0, 0, 5, 3,   0,   0,  0, 0, 0};
  uint8_t want[16];
  md5_digest(expected, sizeof expected, want);

  // Starts as an integer so that the build has to replace a value already there, not just fill an
  // empty one.
  Value id = Value::adopt(int_value(9));
  build_file_id(*doc, id.get());
  ASSERT_EQ(is_valid_file_id(id), 1);
  const PDFSTRING* a = id->u.array->elems[0].u.string;
  const PDFSTRING* b = id->u.array->elems[1].u.string;
  ASSERT_EQ(a->length, 16);
  // Both halves of a newly built ID carry the same digest.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data), 16),
            std::string(reinterpret_cast<char*>(b->data), 16));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data), 16),
            std::string(reinterpret_cast<char*>(want), 16));
  // The walk must leave its stack empty, ready for the UUID calls below that use the same
  // document.
  EXPECT_EQ(doc->walk.depth, 0);

  // The UUID of the same digest: version nibble 4, variant bits 10; the same on every call.
  want[6] = uint8_t((want[6] & 0x0F) | 0x40);
  // Keeps the low six bits, so this byte prints as 80 to bf. The raw digest was compared above,
  // before these two bytes are changed in place.
  want[8] = uint8_t((want[8] & 0x3F) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", want[i]);
    hex += two;
    // Hyphens after bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits.
    if (i == 3 || i == 5 || i == 7 || i == 9) hex += '-';
  }
  char uuid[kUuidTextSize];
  file_id_uuid(*doc, uuid);
  EXPECT_EQ(std::string(uuid), "uuid:" + hex);
  // Index 19 is the version digit: 5 characters of prefix, then 8 digits, a hyphen, 4 digits and a
  // hyphen.
  EXPECT_EQ(uuid[19], '4');
  char again[kUuidTextSize];
  file_id_uuid(*doc, again);
  EXPECT_STREQ(uuid, again);
}

std::vector<int32_t> codes;
void collect(CHECKMSG* m) { codes.push_back(m->code); }

TEST(FileId, LzwTestReportsEachLzwFilter) {
  host_callbacks().on_check_message = collect;
  DocPtr doc(document_create());
  Value lzw, flate;
  set_name_value(lzw.get(), builtin_name(N_LZWDecode));
  set_name_value(flate.get(), builtin_name(N_FlateDecode));
  struct {
    Value filter;
    bool uses;
  } cases[] = {
      {Value(lzw), true}, {Value(flate), false}, {array_of({flate, lzw}), true}, {Value(), false}};
  int expected_reports = 0;
  for (auto& c : cases) {
    Value stream;
    new_dict_value(stream.get(), 2);
    // The null case leaves the key out altogether, which tests a stream without a filter.
    if (c.filter.type() != PDF_NULL) dict_put(stream, builtin_name(N_Filter), c.filter);
    EXPECT_EQ(uses_lzw(*doc, stream), c.uses);
    expected_reports += c.uses ? 1 : 0;
  }
  // All cases share one document, so the counter adds up: the bare LZW name and the array holding
  // it give 2.
  EXPECT_EQ(doc->fixable, expected_reports);
  reset_host_callbacks();
}

} // namespace
