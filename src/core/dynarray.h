// DYNARRAY: the index-checked growable array. Every access to element idx first makes the
// element exist: the capacity grows to max(2 x capacity, idx + 1) with new elements zeroed
// (null for values). An index at or above 0x40000000 (every negative index included) prints
// "Bogus index: %d, maxidx: %d\n" and throws LIMITCHECK; so does missing memory
// ("Out of memory\n"). There is no length: users keep their own count where they need one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/values.h"

namespace varnel {

template <class T> struct DYNARRAY {
  T* ptr = nullptr; // null when empty
  uint32_t cap = 0; // elements the storage holds; all of them exist
};

// A marked-content stack entry: tag and properties (both released by EMC) and the MCID.
struct MCSTACKENTRY {
  PDFVALUE tag;
  PDFVALUE properties;
  int32_t mcid;
};

// Grows the storage behind ptr/cap so that element idx exists: every element of the new
// storage is zero, the old ones are byte-copied over (moving values keeps their references)
// and the old storage is freed. Throws LIMITCHECK for a bogus index or without memory.
void dynarray_grow_raw(void** ptr, uint32_t* cap, int64_t idx, size_t elem_size);

template <class T> inline T& dynarray_at(DYNARRAY<T>& a, int64_t idx) {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved by byte copies");
  if (idx < 0 || static_cast<uint64_t>(idx) >= a.cap)
    dynarray_grow_raw(reinterpret_cast<void**>(&a.ptr), &a.cap, idx, sizeof(T));
  return a.ptr[idx];
}

// The family: element idx of a value, byte, i32, u16, 256-byte table, pointer, 32-byte record,
// 24-byte record or marked-content array, made to exist first.
inline PDFVALUE& dynarray_grow_value(DYNARRAY<PDFVALUE>& a, int64_t idx) {
  return dynarray_at(a, idx);
}
inline uint8_t& dynarray_grow_byte(DYNARRAY<uint8_t>& a, int64_t idx) {
  return dynarray_at(a, idx);
}
inline int32_t& dynarray_grow_int(DYNARRAY<int32_t>& a, int64_t idx) { return dynarray_at(a, idx); }
inline uint16_t& dynarray_grow_u16(DYNARRAY<uint16_t>& a, int64_t idx) {
  return dynarray_at(a, idx);
}
// One 256-byte lookup table (a sample map) per element.
struct TABLE256 {
  uint8_t map[256];
};
inline TABLE256& dynarray_grow_table256(DYNARRAY<TABLE256>& a, int64_t idx) {
  return dynarray_at(a, idx);
}
template <class P> inline P** dynarray_at_ptr(DYNARRAY<P*>& a, int64_t idx) {
  return &dynarray_at(a, idx);
}
template <class R> inline R* dynarray_grow_rec32(DYNARRAY<R>& a, int64_t idx) {
  static_assert(sizeof(R) == 32, "a 32-byte record");
  return &dynarray_at(a, idx);
}
template <class R> inline R* dynarray_at_rec24(DYNARRAY<R>& a, int64_t idx) {
  static_assert(sizeof(R) == 24, "a 24-byte record");
  return &dynarray_at(a, idx);
}
inline MCSTACKENTRY& dynarray_grow_mcstack(DYNARRAY<MCSTACKENTRY>& a, int64_t idx) {
  return dynarray_at(a, idx);
}

// The storage of a byte array; an empty array first gets one zero byte.
inline uint8_t* dynarray_first_byte(DYNARRAY<uint8_t>& a) {
  if (a.cap == 0) dynarray_grow_byte(a, 0);
  return a.ptr;
}

// Frees a plain array's storage; capacity 0.
template <class T> inline void dynarray_free(DYNARRAY<T>& a) {
  std::free(a.ptr);
  a.ptr = nullptr;
  a.cap = 0;
}

// Frees an array of records: runs dtor on every element up to the capacity (not only on those
// a user counted), then frees the storage; capacity 0.
template <class T, class Dtor> inline void dynarray_destroy(DYNARRAY<T>& a, Dtor dtor) {
  T* p = a.ptr;
  uint32_t n = a.cap;
  a.ptr = nullptr;
  a.cap = 0;
  for (uint32_t i = 0; i < n; ++i)
    dtor(p[i]);
  std::free(p);
}

// Releases every value up to the capacity and frees the storage.
void free_value_array(DYNARRAY<PDFVALUE>& a);
// Releases both values of every entry (release_value_pair) and frees the storage.
void free_mcstack_array(DYNARRAY<MCSTACKENTRY>& a);
// Releases the first count values and sets the count to 0; the storage stays.
void release_counted(DYNARRAY<PDFVALUE>& a, int32_t& count);

} // namespace varnel
