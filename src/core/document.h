// PDFDOC: the one object an operation works on, the opened (or newly created) PDF file with
// everything the reader, the writer, the checker and the fixers keep about it. Members are
// grouped by role; groups that belong to other subsystems are records defined in their folders.
#pragma once

#include <cstdint>

#include "api/options.h"
#include "content/color_use.h"
#include "content/form_runs.h"
#include "content/gstate.h"
#include "content/inline_edits.h"
#include "core/check_msg.h"
#include "core/crypt_key.h"
#include "core/dynarray.h"
#include "core/objwalk.h"
#include "core/page_list.h"
#include "core/stream_length.h"
#include "core/string_pool.h"
#include "core/targets.h"
#include "core/values.h"
#include "core/xref.h"
#include "fonts/font_state.h"
#include "image/color_converter.h"
#include "image/image_draws.h"
#include "image/replaced_spaces.h"
#include "pdfa/check_state.h"
#include "tagged/tag_state.h"
#include "writer/writer_state.h"
#include "xmp/xmpdoc.h"

namespace varnel {

struct FILTER;

inline constexpr int kPasswordSize = 256;
inline constexpr int32_t kResetVersionIndex = 3; // 1.3

struct PDFDOC {
  // Object walk.
  OBJWALK walk;

  // Targets.
  TARGETFLAGS targets{};

  // Reader values.
  PDFVALUE token;   // the lexer's current token
  PDFVALUE catalog; // the trailer's /Root resolved (an empty dictionary when it is not one)
  PDFVALUE root;    // the trailer's /Root as read
  PDFVALUE file_id; // the trailer's /ID

  // Streams.
  FILTER* pdffile = nullptr;     // input file (owned)
  FILTER* lexer_input = nullptr; // what the lexer reads now (not owned)
  FILTER* output = nullptr;      // output (owned once a driver stores it here)

  // Report.
  int32_t errors = 0;
  int32_t fixable = 0;
  int32_t delivered = 0;
  LOGSINK log; // host log callback and the message key set

  // Version: 10 x major + minor - 10.
  int32_t version_index = kResetVersionIndex;

  // Lexer.
  DYNARRAY<uint8_t> token_text; // text of the current name, keyword or number, NUL-terminated
  int32_t token_text_length = 0;
  DYNARRAY<uint8_t> string_buffer; // bytes of the current string
  int32_t string_length = 0;
  int32_t token_delimiter = 0;  // the byte that ended the last name, keyword or number
  int32_t whitespace_word = -1; // result of the last white-space skip
  uint32_t lexer_flags = 0;
  char number_buffer[64] = {};

  // Cross-reference.
  XREFSECTION* xref = nullptr; // chain, newest first
  int64_t startxref = 0;
  int32_t object_count = 0; // objects numbered at or above this were made during the run
  LOADRINGSLOT load_ring[kLoadRingSize] = {};
  int32_t load_ring_index = 0;          // next slot to fill
  int32_t load_ring_count = 0;          // slots filled (at most kLoadRingSize)
  XREFSECTION* alloc_section = nullptr; // current section of new_object_number
  int32_t next_object_number = 0;
  int32_t xref_is_stream = 0;  // the newest cross-reference data is a stream
  uint32_t repair_counter = 0; // low 28 bits: failed searches; bit 28: rebuilt
  STREAMENDS stream_ends;      // where stream data without a usable /Length were found to end
  int64_t decode_budget = 0;   // decoded bytes the operation may still spend (decode_budget.h)

  // Security.
  char user_password[kPasswordSize] = {};
  char owner_password[kPasswordSize] = {};
  CRYPTKEY string_key{};
  CRYPTKEY stream_key{};
  CRYPTKEY file_key{}; // embedded files
  int32_t owner_authenticated = 0;
  // The input's encryption dictionary (resolved; null when the input is not encrypted) and its
  // object number (0 when direct), as read at open: the input's streams are decrypted as it
  // says even after a conversion drops /Encrypt from the trailer or writes its own.
  PDFVALUE input_encrypt;
  int32_t input_encrypt_object = 0;

  // Pass stamp of the current walk or check run.
  int32_t pass_stamp = 0;
  // Set while the page pass walks the resources of a page whose content it does not run:
  // interpret_content then reads nothing.
  uint8_t content_runs_off = 0;

  // Writer, linearizer (output keys and security state included).
  WRITERSTATE writer;
  int32_t page_count = 0;
  PAGELIST page_list; // the pages in order, walked once per page tree

  // Output intents and colour use; group colour-space stack.
  COLORUSE color{};

  // Graphics state.
  GSTATE gstack[kGStateStackSize] = {};
  int32_t gstack_depth = 0;
  int32_t gstack_floor = 0; // Q does not restore below this (the slots of the drawing content)
  GSTATE gstate{};
  int32_t scope_depth = 0;       // content nesting
  int32_t compat_depth = 0;      // depth of BX ... EX sections (cleared by the reset only)
  int32_t images_drawn = 0;      // image XObjects and inline images drawn in this pass
  int32_t lzw_inline_images = 0; // LZW filters met in inline images of the running stream
  INLINEEDITS inline_edits;      // keys the rules removed from its inline images
  FORMRUNS form_runs;            // runs of forms from the resources, for their draws

  // Interpreter values: integer 0 after every reset.
  PDFVALUE current_resources;
  PDFVALUE resource_owner;
  PDFVALUE inherited_resources;

  // Fonts.
  FONTSTATE fonts;

  // Metadata.
  XMPDOC xmp;

  // Fix and file lists (reused fonts are in the font state).
  CHECKSTATE checks;

  // Progress.
  int32_t pages_done = 0;
  int32_t progress_total = 0;

  // Split.
  SPLITSTATE split;

  // Colour conversion: profiles and transforms by colour space, the converter, and the grey
  // target space object (a reference, null until first made; cleared by the reset).
  PROFILECACHE profiles;
  TRANSFORMCACHE transforms;
  COLORCONVERTER converter;
  PDFVALUE gray_target;
  REPLACEDSPACES replaced_spaces; // what the current colour walk replaced in shared resources

  // Image XObjects drawn in this operation, each optimised once for its largest draw.
  IMAGEDRAWS image_draws;

  // Driver switches.
  int32_t output_requested = 0;
  const char* magic_comment = nullptr; // borrowed from the option list

  // Structure checks and marked content.
  TAGDOCSTATE tags;

  // DoNotFix: entry n is 1 when fix n must not be applied.
  DYNARRAY<uint8_t> do_not_fix;
  int32_t do_not_fix_length = 0;

  // Options.
  VARNEL_OPTIONS options{};

  // Location of the current finding.
  CHECKLOC loc{};
};

// A new document with every member empty (the built-in names interned first), then reset.
// LIMITCHECK without memory; what was built is destroyed first.
PDFDOC* document_create();
// Returns the per-run state to its start.
void document_reset(PDFDOC& doc);
// Clears what one pass over the content leaves behind: graphics state, interpreter values,
// tag, colour-use, font and check state (part of the reset; also between split parts).
void reset_run_state(PDFDOC& doc);
// Frees the cross-reference data; closes and deletes the output (detaching the input from its
// descriptor first) and the input; then resets.
void document_close(PDFDOC& doc);
// Closes, then frees every member table, list, value, buffer, pool and cache.
void document_destroy(PDFDOC& doc);
// Destroys and frees the object (null is accepted).
void document_delete(PDFDOC* doc);

// Owning handle that deletes its document.
struct DocumentDeleter {
  void operator()(PDFDOC* doc) const noexcept { document_delete(doc); }
};

} // namespace varnel
