// What the writers, the linearizer and the splitter keep in the document while they work:
// the write order, renumbering, the linearised layout and the split plan.
#pragma once

#include <cstdint>

#include "core/aes.h"
#include "core/crypt_key.h"
#include "core/dynarray.h"
#include "core/values.h"
#include "writer/scan_cache.h"

namespace varnel {

struct XREFENTRY;

struct WRITERSTATE {
  DYNARRAY<XREFENTRY*> slots; // entries by write position
  int32_t slot_count = 0;
  DYNARRAY<int32_t> renumber;   // new object numbers by write position
  DYNARRAY<int64_t> offsets;    // output offsets by new object number
  int32_t main_count = 0;       // objects of the main part (M)
  int32_t first_page_count = 0; // objects of the first-page part (F); 0 for a plain write
  int32_t current_section = 0;  // write group given to entries as they are reached
  int32_t next_sequence = 0;
  int32_t objects_written = 0;
  int32_t objstm_count = 0;
  int32_t jpx_streams = 0; // debug counters of the first write pass
  int32_t jbig2_streams = 0;
  DYNARRAY<PDFVALUE> page_refs; // per-page object lists of the linearised order
  int32_t page_ref_count = 0;
  int64_t hint_offset = 0; // linearised layout: hint stream offset and length
  int64_t hint_length = 0;
  int64_t first_page_end = 0;
  int64_t main_xref_offset = 0;
  PDFVALUE output_id; // the /ID written
  CRYPTKEY out_string_key;
  CRYPTKEY out_stream_key;
  PDFVALUE out_encrypt; // the output's /Encrypt dictionary, null when not encrypted
  int32_t out_revision = 0;
  // Serialiser state.
  int32_t separator = 0;        // 1: the last token needs a space before a number or keyword
  int32_t raw_references = 0;   // 1: references keep their input numbers (debug dump)
  int32_t string_crypt_num = 0; // new number of the object whose strings are encrypted, or 0
  int32_t stream_crypt_num = 0; // new number of the object whose stream data are encrypted
  AESCBC iv_generator{};        // AES-256 schedule of the IV generator
  uint8_t iv_state[16] = {};    // its last block
  // What the page resource scanner found in long content, kept for the document's life (also
  // across the parts of a split: it describes the file's data).
  SCANCACHE scan_cache;
};

struct SPLITSTATE {
  DYNARRAY<PDFVALUE> page_list;  // every page as the page tree gives it, in document order
  DYNARRAY<PDFVALUE> page_dicts; // the same pages resolved (null for one that cannot be loaded)
  int32_t page_list_count = 0;
  int32_t selected_first = 0; // first page (1-based) of the range selected last; 0: none
  PDFVALUE saved_labels;      // the catalog's /PageLabels when the list was made
  // Entry k: estimated output bytes of section k (k = page index + 1; 0: objects no walk
  // reached); page_size_count entries.
  DYNARRAY<int64_t> page_sizes;
  int32_t page_size_count = 0;
  int64_t base_size = 0; // estimated bytes of what belongs to no page, trailers included
};

// Per-run state: tables emptied (values released, storage kept), working values 0, the output
// keys wiped.
void reset_writer_state(WRITERSTATE& w);
void free_writer_state(WRITERSTATE& w);
void reset_split_state(SPLITSTATE& s);
void free_split_state(SPLITSTATE& s);

} // namespace varnel
