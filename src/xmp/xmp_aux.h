// Private working state of an XMPDOC: the indexes that keep lookups by subject, prefix and
// namespace from scanning whole tables, the blank node names and the datatype qualifiers.
// Only the files of src/xmp include this.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/string_pool.h"

namespace varnel {

struct XMPTEXTPAIRHASH {
  size_t operator()(const std::pair<const char*, const char*>& p) const noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p.first);
    const auto b = reinterpret_cast<uintptr_t>(p.second);
    return std::hash<uintptr_t>()(a * 0x9E3779B97F4A7C15ull ^ (b + (a << 6) + (a >> 2)));
  }
};

using XMPTEXTPAIR = std::pair<const char*, const char*>;

struct XMPAUX {
  // Triple numbers of each subject in table order (entries whose triple changed its subject
  // are skipped by the readers), and the first triple of each (subject, predicate) with, for
  // every triple, the next one of its pair (-1 none), so that a lookup passes over detached
  // triples once. Triples [0, indexed) are in the subject index, [0, pairs_indexed) in the pair
  // index (built when first asked for); a removal clears `valid`, and the next lookup rebuilds
  // both.
  std::unordered_map<const char*, std::vector<int32_t>> by_subject;
  struct PAIRCHAIN {
    int32_t first; // the first statement of the pair not known to be detached
    int32_t last;  // the last one indexed
  };
  std::unordered_map<XMPTEXTPAIR, PAIRCHAIN, XMPTEXTPAIRHASH> first_of;
  std::vector<int32_t> next_of_pair;
  int32_t indexed = 0;
  int32_t pairs_indexed = 0;
  bool valid = true;

  // Qualified names composed from (prefix, local name), pooled.
  std::unordered_map<XMPTEXTPAIR, const char*, XMPTEXTPAIRHASH> qualified;

  // Writer: what each name written is (see xmp_writer.cpp), the statements of the nodes being
  // written, and the predicates already met on the node being listed (by visit number).
  struct NAMEINFO {
    bool writable;
    const char* prefix;
    const char* local;
    const char* uri;
  };
  std::unordered_map<const char*, NAMEINFO> name_info;
  std::vector<const void*> write_list;
  std::unordered_map<const char*, uint64_t> seen_on_visit;
  uint64_t visit = 0;

  // Namespace scope: the innermost entry of each prefix (the null key: the default namespace).
  std::unordered_map<const char*, int32_t> innermost;

  // Declared namespaces: by (URI, prefix as written), the first by URI, and the URI of each
  // prefix that statements use.
  std::unordered_map<XMPTEXTPAIR, int32_t, XMPTEXTPAIRHASH> declared_by_pair;
  std::unordered_map<const char*, int32_t> declared_by_uri;
  std::unordered_map<const char*, const char*> uri_of_prefix;
  int32_t made_up_prefixes = 0;

  // Blank node names by number (index 0 unused), owned by their own pool so that no text read
  // from a packet shares their identity.
  STRINGPOOL blank_pool;
  std::vector<const char*> blanks;
  // The pooled item names "rdf:_1", "rdf:_2", ... by number (index 0 unused), made once each.
  std::vector<const char*> item_names;

  // Qualifiers that came from rdf:datatype (the writer writes them as rdf:datatype).
  std::unordered_set<const char*> datatypes;

  // Writer: named nodes already written (or being written) in this packet.
  std::unordered_set<const char*> written;

  // Schema checks: the first row of each pooled name in the property, field and extension
  // type tables (rows [0, *_indexed) are in; a table that shrank is indexed anew), the types of
  // the PDF/A-2 properties by pooled name, and the structure nodes whose fields are being
  // checked (a node already among them is not entered again).
  std::unordered_map<const char*, int32_t> property_rows;
  std::unordered_map<const char*, int32_t> field_rows;
  std::unordered_map<const char*, int32_t> ext_type_rows;
  int32_t properties_indexed = 0;
  int32_t fields_indexed = 0;
  int32_t ext_types_indexed = 0;
  std::unordered_map<const char*, const char*> pdfa2_types;
  std::vector<const char*> open_structs;
  int32_t value_depth = 0; // value checks open (arrays in arrays, structures in structures)
};

} // namespace varnel
