// The bitmap coders of generic regions: templates 0 to 3 with adaptive-template (AT) pixels
// and typical prediction, in the encoding and the decoding direction over the MQ coder.
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"

struct VekImage;

// AT pixels of a coding run, wide enough for offsets beyond the signed byte of a coding block
// (a pattern dictionary's collective bitmap uses -width of a pattern).
struct Jb2TemplateAT {
  int32_t x[4];
  int32_t y[4];
};

// Contexts of each template and the context in which typical prediction is coded.
extern const uint32_t JB2_GENERIC_CONTEXTS[4];
extern const uint32_t JB2_TPGDON_CONTEXT[4];

// Encoders: code every row of the packed image (2001 when the coder's output fails).
int arithEncodeImageT16(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqEncoder* enc);
int arithEncodeImageT13(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqEncoder* enc);
int arithEncodeImageT10L3(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqEncoder* enc);
int arithEncodeImageT10L2(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqEncoder* enc);

// Decoders: decode every row into the zero-filled packed image; pixels whose bit is set in
// skip (same size, may be NULL) are not decoded and stay 0.
int arithDecodeImageT16(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqDecoder* dec, const VekImage* skip);
int arithDecodeImageT13(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqDecoder* dec, const VekImage* skip);
int arithDecodeImageT10L3(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqDecoder* dec, const VekImage* skip);
int arithDecodeImageT10L2(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqDecoder* dec, const VekImage* skip);
