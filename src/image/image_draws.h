// The images a page pass draws, gathered so that each is optimised once per operation at the
// resolution its most demanding draw needs: re-encoding at every draw would compound lossy
// coding, and resampling for the first draw would blur a larger later one. The image rule notes
// every draw of an image XObject while the pages run; once the pass has run every page, the
// images noted and not yet optimised are optimised, each for its largest draw.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct IMAGEDRAW {
  Value image;    // as drawn: a reference, or the stream dictionary itself
  double inv_det; // the smallest |1 / determinant| of its draws: the largest draw
  bool done;      // optimised in this operation
};

struct IMAGEDRAWS {
  std::vector<IMAGEDRAW> images;                    // in the order first drawn
  std::unordered_map<const PDFDICT*, size_t> index; // by dictionary body
  // Above 0 while a form runs on its own (listed in resources, an annotation appearance): its
  // draws have no placement on a page, so they never decide the resolution.
  int32_t unplaced = 0;
  // Images a colour conversion converted in this operation (held, so that no other body takes
  // their address): converted once, however many pages and walks draw them.
  std::vector<Value> colour_converted;
  std::unordered_map<const PDFDICT*, size_t> colour_index;
};

// Draws noted in its lifetime have no placement (forms checked on their own).
class UnplacedDraws {
public:
  explicit UnplacedDraws(IMAGEDRAWS& draws) : draws_(draws) { ++draws_.unplaced; }
  ~UnplacedDraws() { --draws_.unplaced; }
  UnplacedDraws(const UnplacedDraws&) = delete;
  UnplacedDraws& operator=(const UnplacedDraws&) = delete;

private:
  IMAGEDRAWS& draws_;
};

// Notes a draw of the image (not consumed) under the current graphics state's transformation.
// Anything that is not a stream is ignored.
void note_image_draw(PDFDOC& doc, const PDFVALUE& image);

// Optimises, in the order first drawn, every image noted and not optimised yet.
void optimize_drawn_images(PDFDOC& doc);

// True the first time in an operation that the image (a stream, possibly a reference) is
// asked for: a colour conversion converts it then and never again. False for anything else.
bool first_colour_conversion(PDFDOC& doc, const PDFVALUE& image);

// Forgets every image noted (the start of an operation or of a split part).
void reset_image_draws(IMAGEDRAWS& draws);

} // namespace varnel
