/*
 * Decides whether a value names one of a fixed set of CMaps, by comparing integer name ids rather
 * than text. The value is first resolved through its references and must turn out to be a name.
 * Its id is then looked for in a constant table, and the answer is 1 or 0. Nothing is cached or
 * changed between calls.
 */
#include "fonts/predefined_cmaps.h"

#include "core/varnel_int.h"

namespace varnel {

int32_t is_predefined_cmap(const PDFVALUE& value) {
  // The scan reads the whole table, so order carries no meaning. Horizontal and vertical names are
  // separate entries, and three have no V partner here: N_83pv_RKSJ_H, N_90pv_RKSJ_H and
  // N_KSCpc_EUC_H.
  static constexpr int32_t kNames[] = {N_83pv_RKSJ_H,
                                       N_90ms_RKSJ_H,
                                       N_90ms_RKSJ_V,
                                       N_90msp_RKSJ_H,
                                       N_90msp_RKSJ_V,
                                       N_90pv_RKSJ_H,
                                       N_Add_RKSJ_H,
                                       N_Add_RKSJ_V,
                                       N_B5pc_H,
                                       N_B5pc_V,
                                       N_CNS_EUC_H,
                                       N_CNS_EUC_V,
                                       N_ETen_B5_H,
                                       N_ETen_B5_V,
                                       N_ETenms_B5_H,
                                       N_ETenms_B5_V,
                                       N_EUC_H,
                                       N_EUC_V,
                                       N_Ext_RKSJ_H,
                                       N_Ext_RKSJ_V,
                                       N_GBK2K_H,
                                       N_GBK2K_V,
                                       N_GBK_EUC_H,
                                       N_GBK_EUC_V,
                                       N_GBKp_EUC_H,
                                       N_GBKp_EUC_V,
                                       N_GB_EUC_H,
                                       N_GB_EUC_V,
                                       N_GBpc_EUC_H,
                                       N_GBpc_EUC_V,
                                       N_H,
                                       N_HKscs_B5_H,
                                       N_HKscs_B5_V,
                                       N_KSC_EUC_H,
                                       N_KSC_EUC_V,
                                       N_KSCms_UHC_H,
                                       N_KSCms_UHC_HW_H,
                                       N_KSCms_UHC_HW_V,
                                       N_KSCms_UHC_V,
                                       N_KSCpc_EUC_H,
                                       N_UniCNS_UCS2_H,
                                       N_UniCNS_UCS2_V,
                                       N_UniCNS_UTF16_H,
                                       N_UniCNS_UTF16_V,
                                       N_UniGB_UCS2_H,
                                       N_UniGB_UCS2_V,
                                       N_UniGB_UTF16_H,
                                       N_UniGB_UTF16_V,
                                       N_UniJIS_UCS2_H,
                                       N_UniJIS_UCS2_HW_H,
                                       N_UniJIS_UCS2_HW_V,
                                       N_UniJIS_UCS2_V,
                                       N_UniJIS_UTF16_H,
                                       N_UniJIS_UTF16_V,
                                       N_UniKS_UCS2_H,
                                       N_UniKS_UCS2_V,
                                       N_UniKS_UTF16_H,
                                       N_UniKS_UTF16_V,
                                       N_V};
  // The array takes its length from the initializer, so adding or dropping a name stops the build
  // until this count is changed too. A duplicate or a swapped name keeps the count and is not
  // caught.
  static_assert(sizeof kNames / sizeof kNames[0] == 59, "the predefined names");
  // resolve_ref works in place, and the parameter is const, so a local Value is resolved instead.
  Value v(value);
  // Anything but a name, such as an embedded CMap stream, ends here with 0, so name_id is only
  // asked about a name.
  if (resolve_ref(v) != PDF_NAME) return 0;
  const int32_t id = name_id(v);
  // N_H matches at index 30 and returns at once; an id not in the table costs all 59 comparisons.
  for (int32_t n : kNames)
    if (n == id) return 1;
  return 0;
}

} // namespace varnel
