/*
 * Decides what happens to each device colour use: ignored, covered by an inserted Default space,
 * or recorded by role, with a message on the rerun. The three recorders share record_use, which
 * consults the group stack and the current resources before it touches either usage words or
 * resources. The results stay in doc.color, so an earlier use decides whether a later one is
 * skipped.
 */
#include "content/default_colorspace.h"

#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

bool is_device_name_id(int32_t id) {
  return id == N_DeviceGray || id == N_DeviceRGB || id == N_DeviceCMYK || id == N_G ||
         id == N_RGB || id == N_CMYK;
}

enum FAMILY { GRAY, RGB, CMYK };

// Outside a content run (a page group checked before its page runs) the owner is no
// dictionary: nothing is put into it then.
bool owner_is_dict(const PDFDOC& doc) { return resolved_type(doc.resource_owner) == PDF_DICT; }

// Role rows in the order that decides the code, with the offset from the family's first code.
struct ROLEROW {
  COLORROLE bit;
  int32_t offset; // -1: the page-group code
};
constexpr ROLEROW kRows[] = {{CSROLE_GLYPH_D1, 0},    {CSROLE_GLYPH_D0, 1},
                             {CSROLE_PATTERN, 3},     {CSROLE_INLINE_IMAGE, 4},
                             {CSROLE_DEVICEN_ALT, 5}, {CSROLE_SEPARATION_ALT, 6},
                             {CSROLE_SHADING, 7},     {CSROLE_IMAGE, 8},
                             {CSROLE_PAGE_GROUP, -1}, {CSROLE_PAINT, 9}};

// The rerun code of a device colour use; 0 when the roles match no row.
int32_t device_use_code(FAMILY family, bool intent, COLORROLE roles) {
  // Comes before the rows, so with an output intent the operator bit outranks the other RGB roles.
  // For CMYK the matching test follows the rows and yields 479 only when none fits.
  if (family == RGB && intent && (roles & CSROLE_COLOR_OPERATOR)) return 478;
  int32_t first = 185, group = 284;
  if (family == RGB) {
    first = intent ? 195 : 205;
    group = intent ? 285 : 286;
  } else if (family == CMYK) {
    first = intent ? 215 : 225;
    group = intent ? 287 : 288;
  }
  // The first matching row wins: a CMYK image without an output intent gives 225 + 8 = 233, an RGB
  // pattern 205 + 3 = 208.
  for (const ROLEROW& row : kRows)
    if (roles & row.bit) return row.offset < 0 ? group : first + row.offset;
  if (family == CMYK && intent && (roles & CSROLE_COLOR_OPERATOR)) return 479;
  return 0;
}

const char* host_profile_path(int which) {
  const char* p = host_callbacks().get_profile_path(which);
  return p && *p ? p : nullptr;
}

// Covers the use by /DefaultRGB or /DefaultCMYK in the resources being interpreted.
void insert_default_space(PDFDOC& doc, bool cmyk) {
  COLORUSE& c = doc.color;
  PDFVALUE& cached = cmyk ? c.default_cmyk_space : c.default_rgb_space;
  // The space is built once and then shared by all resources that need it. If the stream cannot be
  // made, the cache stays null and the next use tries again.
  if (cached.type == PDF_NULL) {
    if (!cmyk)
      log_info(doc.log, "Inserted DefaultRGB");
    else if (c.cmyk_profile_choice == 1)
      log_info(doc.log, "Inserted full DefaultCMYK");
    else
      log_info(doc.log, "Inserted basic DefaultCMYK");
    const char* path = host_profile_path(cmyk ? c.cmyk_profile_choice : kProfileRgb);
    Value stream;
    if (!make_icc_stream(doc, stream, path, cmyk ? 4 : 3, nullptr)) return;
    Value space;
    new_array_value(space, 2);
    Value family;
    set_name_value(family, builtin_name(N_ICCBased));
    array_put(space, 0, family);
    array_put(space, 1, stream);
    assign_value(cached, space);
  }
  Value resources(doc.current_resources);
  resolve_ref(resources);
  if (resources->type != PDF_DICT) {
    new_dict_value(resources, 3);
    // The new dictionary becomes the current one, so the next lookup finds the entry added below
    // instead of creating resources again.
    assign_value(doc.current_resources, resources);
    if (owner_is_dict(doc)) dict_put(doc.resource_owner, N_Resources, resources);
    log_warning(doc.log, "Inserting Resources");
  }
  Value spaces = dict_get(resources, N_ColorSpace);
  resolve_ref(spaces);
  if (spaces->type != PDF_DICT) {
    new_dict_value(spaces, 3);
    dict_put(resources, N_ColorSpace, spaces);
  }
  // Reached only after has_resource_colorspace answered 0, so an entry overwritten here was not a
  // usable Default space.
  dict_put(spaces, cmyk ? N_DefaultCMYK : N_DefaultRGB, cached);
}

void record_use(PDFDOC& doc, FAMILY family, COLORROLE roles) {
  COLORUSE& c = doc.color;
  static const uint32_t kRerunBit[] = {1, 2, 4};
  static const int32_t kComponents[] = {1, 3, 4};
  static const BUILTIN_NAME kDefault[] = {N_DefaultGray, N_DefaultRGB, N_DefaultCMYK};
  uint32_t& usage = family == GRAY ? c.gray_usage : family == RGB ? c.rgb_usage : c.cmyk_usage;
  const bool rerun = (c.rerun_mask & kRerunBit[family]) != 0;
  // Outside a rerun, one role already recorded for the family is enough to skip the use; on a
  // rerun repeated uses go on to be reported.
  if ((roles & usage) != 0 && !rerun) return;
  if (doc.targets.pdfa4 && group_accepts_device_space(doc, kComponents[family])) return;
  if (has_resource_colorspace(doc, builtin_name(kDefault[family]))) return;
  const bool insert = (family == RGB && c.default_space_mode != 0) ||
                      (family == CMYK && c.cmyk_profile_choice != 0);
  // An insertion leaves the usage word alone, so the same role met later under other resources is
  // not skipped and can get its own Default entry.
  if (insert)
    insert_default_space(doc, family == CMYK);
  else
    usage |= roles;
  if (rerun) {
    const int32_t code = device_use_code(family, c.intent_components != 0, roles);
    if (code) report_check_msg(doc, kMsgFixable, code);
  }
}

} // namespace

int32_t has_resource_colorspace(PDFDOC& doc, const PDFNAME* name) {
  Value resources(doc.current_resources);
  resolve_ref(resources);
  if (resources->type != PDF_DICT) {
    resources = Value(doc.inherited_resources);
    resolve_ref(resources);
    if (resources->type != PDF_DICT) return 0;
    // The inherited resources become the current ones even without a ColorSpace dictionary, so
    // later calls start from them.
    assign_value(doc.current_resources, doc.inherited_resources);
    Value inherited_spaces = dict_get(resources, N_ColorSpace);
    resolve_ref(inherited_spaces);
    // Later insertions then land in resources that the owner names.
    if (inherited_spaces->type == PDF_DICT && owner_is_dict(doc))
      dict_put(doc.resource_owner, N_Resources, doc.inherited_resources);
  }
  Value spaces = dict_get(resources, N_ColorSpace);
  resolve_ref(spaces);
  if (spaces->type != PDF_DICT) return 0;
  Value space = dict_get(spaces, name);
  resolve_ref(space);
  // An array is judged by its family name: [/ICCBased stream] gives 1, while [/DeviceRGB] gives 0
  // just like the bare name.
  if (space->type == PDF_ARRAY) {
    space = array_get(space, 0);
    resolve_ref(space);
  }
  if (space->type != PDF_NAME) return 0;
  return is_device_name_id(name_id(space)) ? 0 : 1;
}

void record_gray_use(PDFDOC& doc, COLORROLE roles) { record_use(doc, GRAY, roles); }
void record_rgb_use(PDFDOC& doc, COLORROLE roles) { record_use(doc, RGB, roles); }
void record_cmyk_use(PDFDOC& doc, COLORROLE roles) { record_use(doc, CMYK, roles); }

int32_t group_accepts_device_space(PDFDOC& doc, int32_t n) {
  COLORUSE& c = doc.color;
  if (c.group_accept_mask < 0) {
    // Set first, so an empty stack or an unusable entry is remembered as admitting nothing and not
    // worked out again.
    c.group_accept_mask = 0;
    if (c.group_count > 0) {
      Value top(c.group_spaces.ptr[c.group_count - 1]);
      resolve_ref(top);
      if (top->type == PDF_INTEGER) {
        // Bit n stands for n components, and bit 1 is added so gray is admitted too: a count of 3
        // gives 8 | 2 = 10, which accepts 3 and 1 but not 4. Staying below 31 keeps the mask from
        // turning negative, which would read as unknown.
        if (top->u.i >= 0 && top->u.i < 31) c.group_accept_mask = int32_t((1u << top->u.i) | 2u);
      } else {
        int32_t m = 0;
        if (check_icc_header(doc, top, m, ICC_COLORSPACE) != 0 && m > 0)
          c.group_accept_mask = int32_t((1u << m) | 2u);
      }
    }
  }
  return (uint32_t(c.group_accept_mask) >> (uint32_t(n) & 31u)) & 1u;
}

} // namespace varnel
