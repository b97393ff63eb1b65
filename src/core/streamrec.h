// The record that makes a dictionary a stream: where the stream's data lie and which object
// it is. The stream layer creates records when it reads the keyword stream or gives a
// stream new data; the dictionary body owns its record.
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER; // byte stream (defined by the stream layer)
struct PDFDOC;

struct STREAMREC {
  FILTER* source = nullptr; // the document's file, or a memory stream holding the data
  int64_t data_offset = -1; // offset of the first data byte in the file; -1: data in source
  int32_t objnum = 0;       // object the stream belongs to (0 for new data)
  int32_t gen = 0;          // its generation
  PDFDOC* doc = nullptr;    // document whose file holds the data; null for data in memory
  int64_t data_length = -1; // bytes of data in the file once found (stream_data_length)
};

// Frees a record when its dictionary body is freed. A source that holds the data (negative
// data offset) is deleted with it through the hook below.
void streamrec_free(STREAMREC* rec);

// Deletes a memory source of a freed record; set by the stream layer (null: nothing to do).
using STREAMSOURCE_FREE = void (*)(FILTER* source);
void set_streamrec_source_free(STREAMSOURCE_FREE fn);

} // namespace varnel
