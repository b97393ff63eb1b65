// PDF values: the 24-byte tagged PDFVALUE, the reference-counted bodies it points to
// (names, arrays, strings, dictionaries), reference counting and construction.
//
// A PDFVALUE is a plain trivially-copyable record: it lives in dictionary slots, array
// elements, the cross-reference cache and operand-stack slots, and is managed explicitly with
// copy_value / assign_value / release_value. C++ code that holds a value across calls that can
// throw holds it in a Value (below), which releases it on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace varnel {

struct PDFDOC;    // the document (defined by the document layer)
struct STREAMREC; // the stream record of a stream dictionary (core/streamrec.h)
struct PDFNAME;
struct PDFARRAY;
struct PDFSTRING;
struct PDFDICT;

// Value types (the type byte of a PDFVALUE).
enum VALUETYPE : uint8_t {
  PDF_NULL = 0,
  PDF_BOOLEAN = 1,
  PDF_INTEGER = 2,  // signed 64-bit; producers store 32-bit values sign-extended
  PDF_INTEGER2 = 3, // second integer type: read as a number, rejected where an integer is needed
  PDF_REAL = 4,
  PDF_REF = 5,     // indirect reference: object number, generation, document
  PDF_KEYWORD = 6, // executable name: an operator or keyword such as obj, R, stream
  PDF_NAME = 7,
  PDF_ARRAY = 8,
  PDF_STRING = 9,
  PDF_DICT = 10, // a stream when the body carries a STREAMREC
  PDF_MARK = 11, // bit 0 of the first payload byte: 1 array mark "[", 0 dictionary mark "<<"
  PDF_MISSING = 12,
};

// Names and keywords whose count is at or above this are permanent (the built-in names).
inline constexpr int32_t kPermanentRefs = 0x40000000;

struct PDFREFPAYLOAD {
  int32_t num;
  int32_t gen;
  PDFDOC* doc;
};

union PDFPAYLOAD {
  uint8_t bytes[16];
  uint32_t words[4];
  int64_t i; // integers; also the load state of a missing value in the cross-reference cache
  double r;
  PDFREFPAYLOAD ref;
  PDFNAME* name; // keyword and name
  PDFARRAY* array;
  PDFSTRING* string;
  PDFDICT* dict;
};

struct PDFVALUE {
  PDFPAYLOAD u{};
  uint8_t type = PDF_NULL;
};
static_assert(sizeof(PDFVALUE) == 24, "a value is 16 bytes of payload and a type byte");
static_assert(std::is_trivially_copyable_v<PDFVALUE>, "values are moved by byte copies");

// An interned name (one record per distinct text in the process).
struct PDFNAME {
  int32_t nrefs;    // kPermanentRefs or more: permanent, never counted
  PDFNAME* next;    // next record in the same hash bucket
  PDFNAME** link;   // the pointer that points at this record (bucket head or previous next)
  const char* text; // NUL-terminated; owned unless the record was preallocated
  int32_t id;       // 0..709 built-in, 711 upwards for names interned later
  int32_t stamp;    // number of the dictionary being assembled when last used as a key there
  bool owned;       // record and text were allocated by intern_name and die with the last ref
};

// The bodies of arrays, strings and dictionaries are made with new (n) and carry their n
// elements, bytes or first slots in the same allocation, right after the body: one block per
// value instead of two (the documents hold hundreds of thousands of them).
struct PDFARRAY {
  int32_t nrefs;
  int32_t length;
  PDFVALUE* elems; // length elements, stored right after the body

  // n null elements, count 1. Made only with new (n): RANGECHECK for negative n, LIMITCHECK
  // without memory.
  explicit PDFARRAY(int32_t n);
  ~PDFARRAY();
  PDFARRAY(const PDFARRAY&) = delete;
  PDFARRAY& operator=(const PDFARRAY&) = delete;
  static void* operator new(std::size_t size, int32_t n);
  static void* operator new(std::size_t size) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, int32_t n);
};

struct PDFSTRING {
  int32_t nrefs;
  int32_t length; // bytes; strings are binary
  uint8_t* data;  // length bytes (followed by a NUL that is not part of the string), stored
                  // right after the body

  // A copy of n bytes (zero bytes when data is null), count 1. Made only with new (n).
  PDFSTRING(const void* data, int32_t n);
  ~PDFSTRING();
  PDFSTRING(const PDFSTRING&) = delete;
  PDFSTRING& operator=(const PDFSTRING&) = delete;
  static void* operator new(std::size_t size, int32_t n);
  static void* operator new(std::size_t size) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, int32_t n);
};

struct PDFDICTSLOT {
  PDFNAME* key; // null for an empty slot; holds one reference to the name
  PDFVALUE value;
};

// The fields are ordered so that the body takes 40 bytes: one allocator size class below 48.
struct PDFDICT {
  int32_t nrefs;
  int32_t nslots;     // empty slots included
  PDFDICTSLOT* slots; // the first slots follow the body; once grown, a block of their own
  int32_t pass_stamp; // stamp of the last walk that visited this dictionary; 0 when new
  int32_t hash_mask;  // table size - 1
  STREAMREC* stream;  // owned; null for a plain dictionary
  int32_t* hash;      // slot numbers (-1 empty) or null; built from 16 slots on

  // n empty slots, count 1, no stream record, no hash index. Made only with new (n).
  explicit PDFDICT(int32_t n);
  ~PDFDICT();
  PDFDICT(const PDFDICT&) = delete;
  PDFDICT& operator=(const PDFDICT&) = delete;
  static void* operator new(std::size_t size, int32_t n);
  static void* operator new(std::size_t size) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, int32_t n);
  // The slots made with the body (the storage that put leaves when it grows them).
  PDFDICTSLOT* first_slots() { return reinterpret_cast<PDFDICTSLOT*>(this + 1); }

  // Slot number of the key, or -1. Uses the hash index when there is one; otherwise builds
  // it first when the body has 16 or more slots. With repeated keys the later slot wins.
  int32_t find(const PDFNAME* key);
  // Stores the value under the key (replacing an existing value, else in the first empty
  // slot, else in 8 new slots).
  void put(PDFNAME* key, const PDFVALUE& value);
  // Removes the key (every slot holding it); the slots stay, empty, and the index is dropped.
  void remove(const PDFNAME* key);
  // Discards and, from 16 slots on, rebuilds the hash index.
  void rehash();
  // Number of non-empty slots.
  int32_t count_entries() const;
};
static_assert(sizeof(void*) != 8 || sizeof(PDFDICT) == 40, "a dictionary body is 40 bytes");

// An empty slot; release drops the key's reference and releases the value.
void init_dict_slot(PDFDICTSLOT& slot);
void release_dict_slot(PDFDICTSLOT& slot);

// ---- Lifetime ------------------------------------------------------------------------------

// Whether values of the type point at a counted body or name record (keyword to dictionary).
inline bool type_holds_count(uint8_t type) {
  return uint8_t(type - PDF_KEYWORD) <= uint8_t(PDF_DICT - PDF_KEYWORD);
}
// The counting halves of add_value_ref and release_value, for the types that hold a count.
void add_counted_ref(const PDFVALUE& v);
void drop_counted_ref(PDFVALUE& v);

// A name or keyword of a permanent record (a built-in name): never counted, so copies and
// releases of it need no call.
inline bool is_permanent_name(const PDFVALUE& v) {
  return (v.type == PDF_NAME || v.type == PDF_KEYWORD) && v.u.name &&
         v.u.name->nrefs >= kPermanentRefs;
}

// Adds one reference to the value's body (nothing for inline values and permanent names).
inline void add_value_ref(const PDFVALUE& v) {
  if (type_holds_count(v.type) && !is_permanent_name(v)) add_counted_ref(v);
}
// dst is taken as holding nothing: it becomes null, then assign_value.
inline void copy_value(PDFVALUE& dst, const PDFVALUE& src) {
  if (&dst == &src) {
    dst = PDFVALUE{};
    return;
  }
  dst = src;
  add_value_ref(dst);
}
// Adds a reference to src's body first, then releases dst's old body, then copies; safe when
// dst and src are the same value.
PDFVALUE& assign_value(PDFVALUE& dst, const PDFVALUE& src);
// Drops the value's reference and leaves it null. A null value is not written to.
inline void release_value(PDFVALUE& v) {
  if (v.type == PDF_NULL) return;
  if (type_holds_count(v.type) && !is_permanent_name(v))
    drop_counted_ref(v);
  else
    v = PDFVALUE{};
}
// Element destructor, destructor of two adjacent values (the second first), element
// constructor making null.
void value_dtor(PDFVALUE& v);
void release_value_pair(PDFVALUE* pair);
void init_null_value(PDFVALUE& v);
// Moves src into dst (dst released first) without touching counts; src becomes null.
void move_value(PDFVALUE& dst, PDFVALUE& src);

// Drops one reference to a name record by the counting rules.
void name_add_ref(PDFNAME* name);
void name_release(PDFNAME* name);

// ---- Construction ----------------------------------------------------------------------------

inline PDFVALUE null_value() { return PDFVALUE{}; }
inline PDFVALUE bool_value(bool b) {
  PDFVALUE v;
  v.type = PDF_BOOLEAN;
  v.u.bytes[0] = b ? 1 : 0;
  return v;
}
inline PDFVALUE int_value(int64_t i) {
  PDFVALUE v;
  v.type = PDF_INTEGER;
  v.u.i = i;
  return v;
}
inline PDFVALUE real_value(double r) {
  PDFVALUE v;
  v.type = PDF_REAL;
  v.u.r = r;
  return v;
}
inline PDFVALUE ref_value(int32_t num, int32_t gen, PDFDOC* doc) {
  PDFVALUE v;
  v.type = PDF_REF;
  v.u.ref = {num, gen, doc};
  return v;
}
// array_mark: true for "[", false for "<<".
inline PDFVALUE mark_value(bool array_mark) {
  PDFVALUE v;
  v.type = PDF_MARK;
  v.u.bytes[0] = array_mark ? 1 : 0;
  return v;
}
inline PDFVALUE missing_value() {
  PDFVALUE v;
  v.type = PDF_MISSING;
  return v;
}

// The value becomes a name (type 7) / keyword (type 6) holding the record (one reference added
// unless permanent). The old content of v is released.
void set_name_value(PDFVALUE& v, PDFNAME* name);
void set_keyword_value(PDFVALUE& v, PDFNAME* name);
// v (released first) becomes a new array of n nulls, a new dictionary of n empty slots, or a
// new string holding a copy of n bytes; the new body's one reference belongs to v.
PDFARRAY* new_array_value(PDFVALUE& v, int32_t n);
PDFDICT* new_dict_value(PDFVALUE& v, int32_t n);
PDFSTRING* new_string_value(PDFVALUE& v, const void* data, int32_t n);

// Accessors of the inline payloads (no resolution).
inline bool value_bool(const PDFVALUE& v) { return (v.u.bytes[0] & 1) != 0; }
inline bool is_array_mark(const PDFVALUE& v) { return (v.u.bytes[0] & 1) != 0; }
// True for a dictionary whose body carries a stream record (no resolution).
inline bool value_is_stream(const PDFVALUE& v) {
  return v.type == PDF_DICT && v.u.dict && v.u.dict->stream;
}

// ---- RAII handle -----------------------------------------------------------------------------

// Owns one PDFVALUE (one reference to its body) and releases it when it goes out of scope.
// Copying adds a reference; moving hands it over. Converts to PDFVALUE& so it can be passed
// to every value function.
class Value {
public:
  Value() = default;
  // Copies v (adds a reference).
  explicit Value(const PDFVALUE& v) { copy_value(v_, v); }
  // Takes over v's reference without adding one.
  static Value adopt(const PDFVALUE& v) {
    Value r;
    r.v_ = v;
    return r;
  }
  Value(const Value& o) { copy_value(v_, o.v_); }
  Value(Value&& o) noexcept : v_(o.v_) { o.v_ = PDFVALUE{}; }
  Value& operator=(const Value& o) {
    assign_value(v_, o.v_);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release_value(v_);
      v_ = o.v_;
      o.v_ = PDFVALUE{};
    }
    return *this;
  }
  ~Value() { release_value(v_); }

  PDFVALUE& get() { return v_; }
  const PDFVALUE& get() const { return v_; }
  operator PDFVALUE&() { return v_; }
  operator const PDFVALUE&() const { return v_; }
  PDFVALUE* operator->() { return &v_; }
  const PDFVALUE* operator->() const { return &v_; }
  uint8_t type() const { return v_.type; }
  // Gives up ownership: the caller takes the reference.
  PDFVALUE release() {
    PDFVALUE r = v_;
    v_ = PDFVALUE{};
    return r;
  }

private:
  PDFVALUE v_;
};

} // namespace varnel
