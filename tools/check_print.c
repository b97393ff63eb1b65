/* The one-line form of a conformance message that the command-line hosts print. */
#include "check_print.h"

/* The order matters: 0x10 wins over the other bits, and both low bits must be tested before 0x01
   alone, or 0x03 would come out as fixable. 0x02 alone is an error. */
static const char* severity(unsigned flags) {
  if (flags & 0x10) return "note";
  if ((flags & 0x03) == 0x03) return "fixed";
  if (flags & 0x01) return "fixable";
  return "error";
}

static const char* element_kind(int kind) {
  switch (kind) {
  case 1:
    return "text";
  case 2:
    return "path";
  case 3:
    return "image";
  case 6:
    return "form";
  case 11:
    return "place";
  case 12:
    return "container";
  case 16:
    return "shading";
  default:
    return "element";
  }
}

void print_check_message(FILE* out, const CHECKMSG* msg) {
  fprintf(out, "check: %s %d", severity(msg->flags), msg->code);
  /* Pages count from zero inside and from one in print; a negative page is left out. */
  if (msg->page >= 0) fprintf(out, " page %d", msg->page + 1);
  if (msg->element >= 0) fprintf(out, " %s %d", element_kind(msg->element_kind), msg->element);
  if (msg->object > 0) fprintf(out, " object %d %d", msg->object, msg->generation);
  /* An empty slot is skipped and doesn't end the list. */
  for (int i = 0; i < 4; ++i)
    if (msg->text[i]) fprintf(out, " \"%s\"", msg->text[i]);
  fprintf(out, "\n");
}
