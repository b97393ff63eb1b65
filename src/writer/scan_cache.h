// What the page resource scanner found in a page's content, kept per document so that content
// shared by many pages (in one write, or in the parts of a split) is scanned once: the key
// names the content streams by their data in the file and the resources by their structure.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct SCANPLACER;

struct SCANPLACEMENT {
  Value v;
  int32_t kind;
  int64_t weight;
  bool walk; // place_walk rather than place_object
};

struct SCANRESULT {
  int64_t length = 0;
  std::vector<SCANPLACEMENT> placements;
};

using SCANCACHE = std::unordered_map<std::string, SCANRESULT>;

// Content shorter than this is scanned again rather than kept.
inline constexpr int64_t kScanCacheMinBytes = 65536;

// The key of a page's content and resources, false when they have none that outlives this
// write: a content stream whose data are not in the file, an object made during the run, or
// resources too large to compare.
bool scan_cache_key(PDFDOC& doc, const PDFVALUE& contents, const PDFVALUE& resources,
                    std::string& key);

// Runs scan(placer) through a recording placer and keeps the result under key when the
// content is long enough; returns the content's length.
int64_t scan_and_keep(SCANCACHE& cache, const std::string& key, SCANPLACER* placer,
                      int64_t (*scan)(SCANPLACER* placer, void* context), void* context);

// Places what a kept result recorded; false when nothing is kept under key.
bool replay_kept_scan(const SCANCACHE& cache, const std::string& key, SCANPLACER* placer,
                      int64_t& length);

} // namespace varnel
