#include "pdfa/optional_content.h"

#include <unordered_map>

#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// Codes of the optional-content rules.
constexpr int32_t kMsgConfigName = 258;      // a configuration without /Name
constexpr int32_t kMsgConfigAutoState = 259; // a configuration with /AS
constexpr int32_t kMsgNoDefaultConfig = 260; // /OCProperties without /D
constexpr int32_t kMsgConfigNameTwice = 261; // two configurations with one /Name
constexpr int32_t kMsgGroupNotInOrder = 262; // a group that /Order does not list
constexpr int32_t kMsgImageWithoutOc = 382;  // PDF/E: an image with alternates but no /OC
constexpr int32_t kMsgUsageCategory = 383;   // PDF/E: usage category CreatorInfo or User
constexpr int32_t kFixAutoState = 509;       // PDF/UA-2: /AS removed

constexpr int32_t kOrderDepthLimit = 20;

// The byte count when the value resolves to a string, else -1.
int32_t string_length_of(const PDFVALUE& v) {
  Value s(v);
  return resolve_ref(s) == PDF_STRING ? value_length(s) : -1;
}

bool same_text(const PDFVALUE& a, const PDFVALUE& b) {
  Value x(a), y(b);
  return resolve_ref(x) == PDF_STRING && resolve_ref(y) == PDF_STRING && values_equal(x, y);
}

// Arrays already searched in this search, with the lowest depth they were searched at: an
// array met again deeper adds nothing, so shared sub-arrays are searched once.
using SEARCHED = std::unordered_map<const PDFARRAY*, int32_t>;

bool find_in_order(const PDFVALUE& group, const PDFVALUE& order_in, int32_t depth,
                   SEARCHED& searched) {
  Value order(order_in);
  if (resolve_ref(order) != PDF_ARRAY) return false;
  const PDFARRAY* body = order->u.array;
  auto [it, fresh] = searched.try_emplace(body, depth);
  if (!fresh) {
    if (it->second <= depth) return false;
    it->second = depth;
  }
  const int32_t n = value_length(order);
  for (int32_t i = 0; i < n; ++i) {
    Value element = array_get(order, i);
    if (values_equal(element, group)) return true;
    if (depth < kOrderDepthLimit && resolve_ref(element) == PDF_ARRAY &&
        find_in_order(group, element, depth + 1, searched))
      return true;
  }
  return false;
}

// The /Order array followed by the group.
void append_to_order(PDFVALUE& config, const PDFVALUE& group) {
  Value old = dict_get(config, N_Order);
  const int32_t n = resolve_ref(old) == PDF_ARRAY ? value_length(old) : 0;
  Value order;
  new_array_value(order, n + 1);
  for (int32_t i = 0; i < n; ++i)
    array_put(order, i, array_get(old, i));
  array_put(order, n, group);
  dict_put(config, N_Order, order);
}

} // namespace

bool find_in_oc_order(PDFDOC&, const PDFVALUE& group, const PDFVALUE& order, int32_t depth) {
  SEARCHED searched;
  return find_in_order(group, order, depth, searched);
}

void check_oc_config(PDFDOC& doc, const PDFVALUE& config_in, const PDFVALUE& groups_in) {
  Value config(config_in);
  if (resolved_type(config) != PDF_DICT) return;
  // An empty string is a name here.
  if (string_length_of(dict_get(config, N_Name)) < 0) {
    report_object_msg(doc, config, kMsgFixable, kMsgConfigName);
    Value name;
    new_string_value(name, "Default", 7);
    dict_put(config, N_Name, name);
  }
  Value as = dict_get(config, N_AS);
  if (resolve_ref(as) == PDF_ARRAY && value_length(as) > 0) {
    report_object_msg(doc, config, kMsgFixable, kMsgConfigAutoState);
    dict_remove(config, N_AS);
  }
  // Only a configuration that lists an order must list every group in it.
  if (!has_key(config, N_Order)) return;
  Value groups(groups_in);
  if (resolve_ref(groups) != PDF_ARRAY) return;
  const int32_t n = value_length(groups);
  for (int32_t i = 0; i < n; ++i) {
    Value group = array_get(groups, i);
    if (find_in_oc_order(doc, group, dict_get(config, N_Order), 0)) continue;
    report_object_msg(doc, group, kMsgFixable, kMsgGroupNotInOrder);
    append_to_order(config, group);
  }
}

void check_oc_properties(PDFDOC& doc) {
  Value properties = dict_get(doc.catalog, N_OCProperties);
  Value groups = dict_get(properties, N_OCGs);
  Value default_config = dict_get(properties, N_D);
  if (default_config.type() != PDF_NULL)
    check_oc_config(doc, default_config, groups);
  else
    report_check_msg(doc, kMsgError, kMsgNoDefaultConfig);
  Value configs = dict_get(properties, N_Configs);
  if (resolve_ref(configs) != PDF_ARRAY) return;
  const Value default_name = dict_get(default_config, N_Name);
  const int32_t n = value_length(configs);
  for (int32_t i = 0; i < n; ++i) {
    Value config = array_get(configs, i);
    check_oc_config(doc, config, groups);
    Value name = dict_get(config, N_Name);
    if (string_length_of(name) < 0) continue;
    if (same_text(name, default_name)) report_check_msg(doc, kMsgError, kMsgConfigNameTwice);
    for (int32_t j = 0; j < i; ++j) {
      Value earlier = array_get(configs, j);
      if (same_text(name, dict_get(earlier, N_Name)))
        report_check_msg(doc, kMsgError, kMsgConfigNameTwice);
    }
  }
}

void check_oc_configs(PDFDOC& doc) {
  Value properties = dict_get(doc.catalog, N_OCProperties);
  if (resolve_ref(properties) != PDF_DICT) return;
  Value default_config = dict_get(properties, N_D);
  if (has_key(default_config, N_AS) && may_fix(doc, kFixAutoState))
    dict_remove(default_config, N_AS);
  Value configs = dict_get(properties, N_Configs);
  if (resolve_ref(configs) != PDF_ARRAY) return;
  const int32_t n = value_length(configs);
  for (int32_t i = 0; i < n; ++i) {
    Value config = array_get(configs, i);
    if (string_length_of(dict_get(config, N_Name)) < 1)
      report_check_msg(doc, kMsgError, kMsgConfigName);
    if (has_key(config, N_AS) && may_fix(doc, kFixAutoState)) dict_remove(config, N_AS);
  }
}

void check_oc_usage(PDFDOC& doc, const PDFVALUE& config) {
  Value usages = dict_get(config, N_AS);
  if (resolve_ref(usages) != PDF_ARRAY) return;
  const int32_t n = value_length(usages);
  for (int32_t i = 0; i < n; ++i) {
    Value usage = array_get(usages, i);
    Value categories = dict_get(usage, N_Category);
    if (resolve_ref(categories) != PDF_ARRAY) continue;
    const int32_t m = value_length(categories);
    for (int32_t j = 0; j < m; ++j) {
      const int32_t id = name_of(array_get(categories, j));
      if (id == N_CreatorInfo || id == N_User) report_check_msg(doc, kMsgError, kMsgUsageCategory);
    }
  }
}

void check_image_oc(PDFDOC& doc, const PDFVALUE& image_in) {
  // An element of /Alternates is an alternate image dictionary: its /Image is the image.
  Value image(image_in);
  if (entry_name(image, N_Subtype) != N_Image && has_key(image, N_Image))
    image = dict_get(image, N_Image);
  if (resolved_type(dict_get(image, N_OC)) != PDF_DICT)
    report_check_msg(doc, kMsgError, kMsgImageWithoutOc);
}

} // namespace varnel
