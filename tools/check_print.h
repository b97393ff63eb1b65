/* The one-line form of a conformance message that the command-line hosts print:
 *   check: SEVERITY CODE [page P] [KIND E] [object N G] ["TEXT"]...
 * SEVERITY is note (flags 0x10), fixed (0x03), fixable (0x01) or error. */
#ifndef VARNEL_TOOLS_CHECK_PRINT_H
#define VARNEL_TOOLS_CHECK_PRINT_H

#include <stdio.h>

#include "varnel.h"

#ifdef __cplusplus
extern "C" {
#endif

void print_check_message(FILE* out, const CHECKMSG* msg);

#ifdef __cplusplus
}
#endif

#endif
