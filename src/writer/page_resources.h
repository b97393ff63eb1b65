// The page resource scanner of the linearisation order: a small tokenizer of its own that
// reads a page's content streams once, as one text through a 4096-byte ring, and places each
// resource an operator uses with how far into the content it is first used, and each content
// stream of a /Contents array with the position at which it ended.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct FILTER;
struct PDFDOC;

// Where the scanner's placements go (the linearisation order implements it). Weights are
// byte positions into the page's content, or -8 for an image XObject.
struct SCANPLACER {
  virtual ~SCANPLACER() = default;
  // Places one object (a reference; other values place nothing).
  virtual void place_object(PDFVALUE& v, int32_t kind, int64_t weight) = 0;
  // Places the object and everything reachable from it.
  virtual void place_walk(PDFVALUE& v, int32_t kind, int64_t weight) = 0;
};

// Kinds the scanner places with.
inline constexpr int32_t kScanKindContent = 9;
inline constexpr int32_t kScanKindImage = 10;
inline constexpr int32_t kScanImageWeight = -8;

// Token codes of scan_token (they follow the value type codes).
inline constexpr int kScanEnd = 0;
inline constexpr int kScanInteger = 2;
inline constexpr int kScanReal = 4;
inline constexpr int kScanKeyword = 6;
inline constexpr int kScanName = 7;
inline constexpr int kScanArrayEnd = 8;
inline constexpr int kScanString = 9;
inline constexpr int kScanDictEnd = 10;
inline constexpr int kScanOpen = 11; // [ or <<
inline constexpr int kScanMalformed = -1;
inline constexpr int kScanTooLong = -2;

struct SCANSTATE {
  static constexpr uint32_t kRingSize = 4096;
  uint8_t ring[kRingSize];
  uint64_t write_count = 0; // bytes put into the ring so far
  uint64_t read_pos = 0;    // bytes consumed so far; byte n is ring[n % kRingSize]
  int32_t inline_image = 0; // 0 none, 1 after BI, 2 after ID
  char name[256] = {};      // last name token without its '/'; empty: no pending name
  char keyword[128] = {};   // last keyword token
  int64_t name_start = -1;  // read position of the byte after the '/' of the last name
  int64_t keyword_start = 0;
  PDFVALUE contents; // the page's /Contents (resolved in place on first use)
  int32_t contents_index = 0;
  PDFVALUE current; // the /Contents array element being read (integer 0 at the start)
  FILTER* decoder = nullptr;
  PDFVALUE resources; // the page's /Resources
  PDFDOC* doc = nullptr;
  SCANPLACER* placer = nullptr;
};

// Fills the state for one page: the ring with '?', counters and buffers cleared, copies of
// contents and resources, the current stream the integer 0.
void scanstate_init(SCANSTATE& st, PDFDOC* doc, const PDFVALUE& contents, const PDFVALUE& resources,
                    SCANPLACER* placer);
// Drops the values the state holds and any open decoder.
void scanstate_release(SCANSTATE& st);

// Scans until the end of the content data; returns the final read position.
int64_t scan_page_content(SCANSTATE& st);
// Places the stream just finished and opens the next; 1 when a stream is open.
int scan_next_stream(SCANSTATE& st);
// The next token's code.
int scan_token(SCANSTATE& st);
// The byte d places past the read position (reading ahead as needed), -1 past the end; the
// read position does not move.
int scan_peek(SCANSTATE& st, uint64_t d);
// Places the resource named by the pending name from the given category of the resources.
void scan_use_resource(SCANSTATE& st, const PDFNAME* category);

// The whole scan of one page: init, open the first stream, scan, release. Returns the content
// bytes read.
int64_t scan_page(PDFDOC* doc, const PDFVALUE& contents, const PDFVALUE& resources,
                  SCANPLACER* placer);

} // namespace varnel
