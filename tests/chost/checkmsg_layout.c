/* A C host sees the conformance message record at the offsets the interface fixes. */
#include <stddef.h>

#include "varnel.h"

_Static_assert(sizeof(CHECKMSG) == 64, "CHECKMSG is 64 bytes");
_Static_assert(offsetof(CHECKMSG, flags) == 0, "flags");
_Static_assert(offsetof(CHECKMSG, code) == 4, "code");
_Static_assert(offsetof(CHECKMSG, page) == 8, "page");
_Static_assert(offsetof(CHECKMSG, element) == 12, "element");
_Static_assert(offsetof(CHECKMSG, element_kind) == 16, "element kind");
_Static_assert(offsetof(CHECKMSG, object) == 20, "object");
_Static_assert(offsetof(CHECKMSG, generation) == 24, "generation");
_Static_assert(offsetof(CHECKMSG, sub_index) == 28, "sub-index");
_Static_assert(offsetof(CHECKMSG, text) == 32, "texts");

int main(void) { return 0; }
