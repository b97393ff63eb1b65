// Decoders of the page information, end-of-page, end-of-stripe and end-of-file segments.
#pragma once

#include "jbig2/jbig2/jb2_types.h"

int jb2DecodePageInfo(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
int jb2DecodeEOPage(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
int jb2DecodeEOStripe(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
int jb2DecodeEOFile(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
