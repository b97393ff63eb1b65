// The order in which the objects of a document are written and the new numbers they get:
// the plain order (object 0, the /Encrypt dictionary, then everything reachable from the
// catalog and the trailer in order of discovery) and the sort that turns placements into write
// positions.
#pragma once

#include <cstdint>

#include "core/xref.h"

namespace varnel {

struct PDFDOC;

// Write groups (sections) of the order, in output order.
inline constexpr int32_t kSectionFirst = 1;
inline constexpr int32_t kSectionInObjStm = 450000000; // added to a packed object's group
inline constexpr int32_t kSectionPlain = 900000000;
inline constexpr int32_t kSectionXrefStream = 900000001;
inline constexpr int32_t kSectionDropped = 990000001;
inline constexpr int32_t kSectionExcluded = 990000000; // and above: not written
inline constexpr int32_t kSectionUnreached = 999999999;
// Sequence numbers of this value and above mark an object held in an object stream (the
// object stream's number added).
inline constexpr int32_t kSequenceInObjStm = 450000000;
static_assert(int64_t(kSequenceInObjStm) + kNewObjectNumberEnd - 1 <= 0x7FFFFFFF,
              "an object stream's number must fit the members' sequence numbers");

// Kinds that order objects within a group.
inline constexpr int32_t kKindObjectZero = 0;
inline constexpr int32_t kKindOther = 13;

// Gives the writer fields of every entry of every section their starting value 0.
void clear_write_fields(PDFDOC& doc);

// Builds the plain order: a new pass places everything reachable from /Root and then from the
// trailer (group kSectionPlain, kind 13, in order of discovery); the /Encrypt object goes
// first after object 0; then renumber_objects(doc, false).
void order_objects_plain(PDFDOC& doc);

// Collects every placed entry (and the entry of object 0, made when no section has one),
// sorts them by group, kind, sequence number and collection order, and gives each its write
// position; entries left out get -1. Sets the main-part count M and the first-page count F
// (a plain order: F = 0, M = all). LIMITCHECK when the order cannot grow.
void renumber_objects(PDFDOC& doc, bool linearised);

// The entry of object number num that the cross-reference data names for an object stream
// member (the first in chain order whose generation is 0 or that lies in an object stream);
// null when there is none.
XREFENTRY* find_slot_of_number(PDFDOC& doc, int32_t num);

} // namespace varnel
