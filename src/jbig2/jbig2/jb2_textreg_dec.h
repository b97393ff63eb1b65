// Text region segments in the decoding direction: symbol instances placed in strips, each a
// symbol of the referred dictionaries or a refinement of one, and the instance decoding that the
// symbol dictionary decoder uses for aggregate symbols.
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_types.h"

struct DiDecoder;
struct SymDecoder;
struct Jb2BitFile;

// The refined bitmap of an instance: height rows of words_per_row words, owned.
struct Jb2RefinedBitmap {
  int32_t width;
  int32_t height;
  uint32_t* bitmap;
  int32_t words_per_row;
};

// The integer decoders of an instance run; the RI, RD and RSIZE ones only when refining, IT only
// for arithmetic strips.
struct Jb2InstanceDecoders {
  DiDecoder* fs;
  DiDecoder* ds;
  DiDecoder* dt;
  DiDecoder* it;
  DiDecoder* ri;
  DiDecoder* rdw;
  DiDecoder* rdh;
  DiDecoder* rdx;
  DiDecoder* rdy;
  DiDecoder* rsize;
  SymDecoder* id;
};

// The coding parameters of an instance run.
struct Jb2InstanceCoding {
  uint8_t huffman;
  uint8_t refine;
  uint8_t transposed;
  uint8_t ref_corner; // 0 BOTTOMLEFT, 1 TOPLEFT, 2 BOTTOMRIGHT, 3 TOPRIGHT
  uint8_t log2_strips;
  int32_t ds_offset;
  Jb2RefinementCoding refinement;
  MqContext* refinement_contexts;
};

int jb2DecodeSymReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                    Jb2Segment** referred);
int jb2RenderSymReg(Jb2File* file, Jb2Segment* segment);
int jb2RenderSymRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page);
int jb2FreeSymReg(Jb2Segment* segment, Vek_State* state);

// Decodes count instances into *instances, a zero-filled array of *capacity records (the
// state's malloc, may be NULL) that grows as instances are decoded; instances decoded before a
// failure keep their refined bitmaps (freeInstances of *capacity records releases them). The
// bit file is used in Huffman mode, the MQ decoder in arithmetic mode.
int jb2DecodeInstances(Jb2File* file, Jb2BitFile* bf, const Jb2InstanceCoding* coding,
                       const Jb2InstanceDecoders* decoders, Jb2DataSource* source, MqDecoder* dec,
                       int64_t count, Jb2Instance** instances, int64_t* capacity);
// Draws count instances into a packed bitmap with the operator (0 OR ... 4 REPLACE), clipped.
int renderInstances(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                    const Jb2Instance* instances, int64_t count, int op, Vek_State* state);
// Frees each instance's refined bitmap, then the array.
void freeInstances(Jb2Instance* instances, int64_t count, Vek_State* state);
// The symbol list of the referred symbol dictionaries, in order (tables segments skipped, other
// types refused); *list from the state's malloc (NULL for none).
int jb2CollectInputSymbols(Jb2File* file, Jb2Segment* const* referred, int32_t referred_count,
                           Jb2Symbol*** list, int32_t* count);
