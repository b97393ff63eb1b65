#include "pdfa/actions.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// Codes of the action rules.
constexpr int32_t kMsgForbiddenAction = 127; // an action type the target forbids
constexpr int32_t kMsgNamedAction = 128;     // a named action other than page navigation
constexpr int32_t kMsgNopAction = 129;       // NOP and SetState
constexpr int32_t kMsgUnknownAction = 130;   // an action type no standard lists
constexpr int32_t kMsgMediaAction = 430;     // PDF 2.0: Movie and Sound
constexpr int32_t kMsgLaunchWin = 437;       // PDF 2.0: Launch /Win
constexpr int32_t kMsgLaunchMac = 438;       // PDF 2.0: Launch /Mac
constexpr int32_t kMsgLaunchUnix = 439;      // PDF 2.0: Launch /Unix
constexpr int32_t kMsgTrigger = 468;         // PDF/A-4: a trigger of /AA not allowed
constexpr int32_t kMsgStructureDest = 532;   // PDF/UA-2: no structure destination

// Asks the gate for the removal: 0 (remove) when it agrees, 1 (keep) when it refuses.
int32_t keep_unless_fixed(PDFDOC& doc, int32_t fix, const char* text, const char* label) {
  return may_fix(doc, fix, text, label) ? 0 : 1;
}

// The rules of PDF 2.0: UA-2 structure destinations, Launch without platform entries, no
// Movie or Sound. -1 when the action goes on to the PDF/A rules (PDF/A-4), else the verdict.
int32_t check_action_pdf20(PDFDOC& doc, const PDFVALUE& action, int32_t s, const char* label) {
  const TARGETFLAGS& t = doc.targets;
  switch (s) {
  case N_GoTo:
    if (t.pdfua2 && !has_key(action, N_SD))
      report_check_msg(doc, kMsgError, kMsgStructureDest, label);
    break;
  case N_Launch: {
    const struct {
      BUILTIN_NAME key;
      int32_t fix;
    } platforms[] = {{N_Win, kMsgLaunchWin}, {N_Mac, kMsgLaunchMac}, {N_Unix, kMsgLaunchUnix}};
    for (const auto& p : platforms) {
      if (!has_key(action, p.key)) continue;
      if (!may_fix(doc, p.fix)) return 1;
      dict_remove(action, p.key);
    }
    break;
  }
  case N_Movie:
  case N_Sound:
    return keep_unless_fixed(doc, kMsgMediaAction, name_record_text(builtin_name(s)), nullptr);
  default:
    break;
  }
  return t.pdfa4 ? -1 : 1;
}

// The type rule where an action type is forbidden: PDF/A-4 keeps JavaScript, PDF/A-4e also
// the 3D and optional-content actions.
int32_t forbidden_type(PDFDOC& doc, int32_t s, const char* s_text, const char* label) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa4 && s == N_JavaScript) return 1;
  if (t.pdfa4e && (s == N_SetOCGState || s == N_GoTo3DView)) return 1;
  return keep_unless_fixed(doc, kMsgForbiddenAction, s_text, label);
}

// The PDF/A rules by action type (PDF/E keeps most types).
int32_t check_action_pdfa(PDFDOC& doc, const PDFVALUE& action, int32_t s, const char* s_text,
                          const char* label) {
  const bool pdfe = doc.targets.pdfe1 != 0;
  switch (s) {
  case N_GoTo:
  case N_GoToR:
  case N_SubmitForm:
  case N_Thread:
  case N_URI:
    return 1;
  case N_NOP:
  case N_SetState:
    return keep_unless_fixed(doc, kMsgNopAction, s_text, label);
  case N_Named: {
    if (pdfe) return 1;
    Value n = dict_get(action, N_N);
    switch (name_of(n)) {
    case N_FirstPage:
    case N_LastPage:
    case N_NextPage:
    case N_PrevPage:
      return 1;
    default:
      return keep_unless_fixed(doc, kMsgNamedAction, name_text_of(n), label);
    }
  }
  case N_GoTo3DView:
  case N_Hide:
  case N_Launch:
  case N_Movie:
  case N_Rendition:
  case N_ResetForm:
  case N_SetOCGState:
  case N_Sound:
  case N_Trans:
    if (pdfe) return 1;
    return forbidden_type(doc, s, s_text, label);
  case N_ImportData:
  case N_JavaScript:
    return forbidden_type(doc, s, s_text, label);
  default:
    if (pdfe) return 1;
    return keep_unless_fixed(doc, kMsgUnknownAction, s_text, label);
  }
}

bool chain_target(const TARGETFLAGS& t) { return t.pdfa_e_or_x || t.pdf20; }

// One walk of check_action_chain: every action dictionary judged once, with its verdict;
// arrays entered once.
struct ACTIONWALK {
  PDFDOC& doc;
  const char* label;
  std::unordered_map<const PDFDICT*, bool> verdicts; // true: kept
  std::unordered_set<const PDFARRAY*> arrays;
};

void remove_from_owner(PDFVALUE& owner, const PDFVALUE& key) {
  if (resolved_type(owner) == PDF_DICT && key.type == PDF_NAME) {
    dict_remove(owner, key.u.name);
  } else {
    Value k(key);
    value_put(owner, k, null_value());
  }
}

void walk_chain(ACTIONWALK& w, PDFVALUE& owner_in, const PDFVALUE& key_in, int32_t depth);

// An array of actions under owner[key]: each element's chain, then the array without the
// elements that went (or the key gone when none is left).
void walk_action_array(ACTIONWALK& w, PDFVALUE& owner, const PDFVALUE& key, Value& array,
                       int32_t depth) {
  if (!w.arrays.insert(array->u.array).second || depth >= limits::kMaxActionNesting) return;
  for (int32_t i = 0; i < value_length(array); ++i) {
    Value index = Value::adopt(int_value(i));
    walk_chain(w, array, index, depth + 1);
  }
  const int32_t n = value_length(array);
  int32_t nulls = 0;
  for (int32_t i = 0; i < n; ++i)
    if (resolved_type(array_get(array, i)) == PDF_NULL) ++nulls;
  if (nulls == n) {
    remove_from_owner(owner, key);
  } else if (nulls > 0) {
    log_info(w.doc.log, "%d elements null in array %s", nulls, value_to_text(array));
    std::vector<Value> actions;
    for (int32_t i = 0; i < n; ++i) {
      Value e = array_get(array, i);
      if (resolved_type(e) == PDF_DICT) actions.push_back(std::move(e));
    }
    Value kept;
    new_array_value(kept, int32_t(actions.size()));
    for (size_t i = 0; i < actions.size(); ++i)
      array_put(kept, int64_t(i), actions[i]);
    Value k(key);
    value_put(owner, k, kept);
  }
}

void walk_chain(ACTIONWALK& w, PDFVALUE& owner_in, const PDFVALUE& key_in, int32_t depth) {
  Value owner(owner_in), key(key_in);
  for (int32_t round = 0; round < limits::kMaxActionRounds; ++round) {
    Value k(key);
    Value v = value_get(owner, k);
    Value action(v);
    switch (resolve_ref(action)) {
    case PDF_DICT: {
      bool keep;
      auto seen = w.verdicts.find(action->u.dict);
      if (seen != w.verdicts.end()) {
        // A cycle back to an action judged already: a kept one ends the chain, a removed
        // one is cut out with what follows it.
        if (!seen->second) remove_from_owner(owner, key);
        return;
      }
      keep = check_action(w.doc, action, w.label) != 0;
      w.verdicts.emplace(action->u.dict, keep);
      if (keep) {
        owner = action;
        key = builtin_name_value(N_Next);
        continue;
      }
      Value next = dict_get(action, N_Next);
      if (next.type() == PDF_NULL && resolved_type(owner) == PDF_DICT) {
        remove_from_owner(owner, key);
      } else {
        Value k2(key);
        value_put(owner, k2, next);
      }
      continue;
    }
    case PDF_ARRAY:
      walk_action_array(w, owner, key, action, depth);
      return;
    default:
      return;
    }
  }
}

} // namespace

int32_t check_action(PDFDOC& doc, const PDFVALUE& action, const char* label) {
  const TARGETFLAGS& t = doc.targets;
  Value s_value = dict_get(action, N_S);
  const int32_t s = name_of(s_value);
  const char* s_text = name_text_of(s_value);
  if (t.any_pdfx) {
    report_check_msg(doc, kMsgFixApplied, kMsgForbiddenAction, s_text, label);
    return 0;
  }
  if (t.pdf20) {
    const int32_t verdict = check_action_pdf20(doc, action, s, label);
    if (verdict >= 0) return verdict;
  }
  return check_action_pdfa(doc, action, s, s_text, label);
}

void check_action_chain(PDFDOC& doc, PDFVALUE& owner, const PDFVALUE& key, const char* label) {
  if (!chain_target(doc.targets)) return;
  ACTIONWALK w{doc, label, {}, {}};
  walk_chain(w, owner, key, 0);
}

void check_action_chain(PDFDOC& doc, PDFVALUE& owner, int32_t key, const char* label) {
  Value k = builtin_name_value(BUILTIN_NAME(key));
  check_action_chain(doc, owner, k, label);
}

void check_additional_actions(PDFDOC& doc, PDFVALUE& owner, const char* label) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.pdfa_e_or_x) return;
  if (t.pdfa4) {
    check_additional_actions_a4(doc, owner, label);
    return;
  }
  Value aa = dict_get(owner, N_AA);
  if (resolve_ref(aa) != PDF_DICT) return;
  for_each_slot(aa, [&](PDFNAME* trigger, Value&) {
    Value key;
    set_name_value(key, trigger);
    check_action_chain(doc, aa, key, label);
    if (dict_get(aa, trigger).type() == PDF_NULL) dict_remove(aa, trigger);
  });
  // PDF/A forbids the key itself in annotations: an /AA whose every trigger went goes too.
  if (t.pdfa && value_length(aa) == 0) dict_remove(owner, N_AA);
}

void check_additional_actions_a4(PDFDOC& doc, PDFVALUE& owner, const char* label) {
  Value aa = dict_get(owner, N_AA);
  if (resolve_ref(aa) != PDF_DICT) return;
  const bool widget = entry_name(owner, N_Subtype) == N_Widget;
  for_each_slot(aa, [&](PDFNAME* trigger, Value&) {
    switch (trigger->id) {
    case N_E:
    case N_X:
    case N_D:
    case N_U:
    case N_Fo:
    case N_Bl: {
      Value key;
      set_name_value(key, trigger);
      check_action_chain(doc, aa, key, label);
      return;
    }
    default:
      break;
    }
    if (widget) return;
    if (has_key(owner, N_Subtype)) {
      set_msg_object(doc, owner);
    } else {
      doc.loc.object = 0;
      doc.loc.generation = 0;
    }
    if (may_fix(doc, kMsgTrigger, name_record_text(trigger))) dict_remove(aa, trigger);
  });
  if (value_length(aa) == 0) dict_remove(owner, N_AA);
}

void note_aa_javascript(PDFDOC& doc, const PDFVALUE& owner) {
  if (doc.checks.javascript) return;
  auto is_javascript = [](const PDFVALUE& action) {
    return entry_name(action, N_S) == N_JavaScript;
  };
  for_each_slot(dict_get(owner, N_AA), [&](PDFNAME*, Value& action) {
    if (doc.checks.javascript) return;
    bool found = false;
    if (resolve_ref(action) == PDF_ARRAY) {
      const int32_t n = value_length(action);
      for (int32_t i = 0; i < n && !found; ++i)
        found = is_javascript(array_get(action, i));
    } else {
      found = is_javascript(action);
    }
    if (found) doc.checks.javascript = 1;
  });
}

void check_structure_destination(PDFDOC& doc, const PDFVALUE& destination, const char* label) {
  Value d(destination);
  if (resolve_ref(d) != PDF_ARRAY) return;
  Value first = array_get(d, 0);
  if (name_of(dict_get(first, N_S)) < 0) report_check_msg(doc, kMsgError, kMsgStructureDest, label);
}

} // namespace varnel
