#include "image/profile_cache.h"

#include <lcms2.h>

#include <memory>

#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

constexpr uint32_t kSigCmyk = 0x434D594B; // 'CMYK'

struct CurveFreer {
  void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFreer>;

// A number (references followed on a copy) into out; false for any other value.
bool number_of(const PDFVALUE& v, double& out) {
  Value n(v);
  const int type = resolve_ref(n);
  if (type != PDF_INTEGER && type != PDF_INTEGER2 && type != PDF_REAL) return false;
  out = value_to_number(n);
  return true;
}

// Elements start to start + 2 of an array as CIE X, Y, Z, converted to xyY. TYPECHECK for an
// element that is not a number, a missing one (or a value that is no array) included.
cmsCIExyY read_xyz_as_xyY(const PDFVALUE& array, int64_t start) {
  Value a(array);
  double xyz[3];
  for (int k = 0; k < 3; ++k) {
    Value e = array_get(a, start + k);
    xyz[k] = value_to_number(e);
  }
  const cmsCIEXYZ in = {xyz[0], xyz[1], xyz[2]};
  cmsCIExyY out;
  cmsXYZ2xyY(&out, &in);
  return out;
}

cmsHPROFILE gray_profile(const cmsCIExyY& white, double gamma) {
  CurvePtr curve(cmsBuildGamma(nullptr, gamma));
  return curve ? cmsCreateGrayProfile(&white, curve.get()) : nullptr;
}

cmsHPROFILE device_gray_profile() {
  const cmsCIEXYZ xyz = {kGrayWhitePoint[0], kGrayWhitePoint[1], kGrayWhitePoint[2]};
  cmsCIExyY white;
  cmsXYZ2xyY(&white, &xyz);
  return gray_profile(white, kGrayGamma);
}

// The host's full CMYK profile. One that cannot be opened, or that is not a CMYK profile
// (its colours would be read with the wrong number of components), counts as none.
cmsHPROFILE host_cmyk_profile(PDFDOC& doc) {
  const char* path = host_callbacks().get_profile_path(kProfileFullCmyk);
  cmsHPROFILE p = path ? cmsOpenProfileFromFile(path, "r") : nullptr;
  if (p && uint32_t(cmsGetColorSpace(p)) != kSigCmyk) {
    cmsCloseProfile(p);
    p = nullptr;
  }
  if (!p) log_warning(doc.log, "no CMYK profile: DeviceCMYK colours are not converted");
  return p;
}

cmsHPROFILE device_profile(PDFDOC& doc, int32_t id) {
  switch (id) {
  case N_DeviceGray:
  case N_G:
    return device_gray_profile();
  case N_DeviceRGB:
  case N_RGB:
    return cmsCreate_sRGBProfile();
  case N_DeviceCMYK:
  case N_CMYK:
    return host_cmyk_profile(doc);
  default:
    return nullptr;
  }
}

cmsHPROFILE calrgb_profile(const PDFVALUE& dict) {
  const cmsCIExyY white = read_xyz_as_xyY(dict_get(dict, N_WhitePoint), 0);
  // A Gamma given as one number counts as missing: each channel is linear then.
  double gamma[3] = {1.0, 1.0, 1.0};
  Value g = dict_get(dict, N_Gamma);
  if (resolve_ref(g) == PDF_ARRAY)
    for (int i = 0; i < 3; ++i) {
      Value e = array_get(g, i);
      number_of(e, gamma[i]);
    }
  // Without Matrix the primaries are the identity, PDF's default.
  cmsCIExyYTRIPLE primaries;
  Value m = dict_get(dict, N_Matrix);
  if (resolve_ref(m) == PDF_NULL) {
    static const cmsCIEXYZ unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    cmsXYZ2xyY(&primaries.Red, &unit[0]);
    cmsXYZ2xyY(&primaries.Green, &unit[1]);
    cmsXYZ2xyY(&primaries.Blue, &unit[2]);
  } else {
    primaries.Red = read_xyz_as_xyY(m, 0);
    primaries.Green = read_xyz_as_xyY(m, 3);
    primaries.Blue = read_xyz_as_xyY(m, 6);
  }
  // Every number is read before Little CMS allocates anything, so a TYPECHECK leaks nothing.
  CurvePtr curves[3] = {CurvePtr(cmsBuildGamma(nullptr, gamma[0])),
                        CurvePtr(cmsBuildGamma(nullptr, gamma[1])),
                        CurvePtr(cmsBuildGamma(nullptr, gamma[2]))};
  if (!curves[0] || !curves[1] || !curves[2]) return nullptr;
  cmsToneCurve* triple[3] = {curves[0].get(), curves[1].get(), curves[2].get()};
  return cmsCreateRGBProfile(&white, &primaries, triple);
}

// A profile stream: its data as Little CMS reads it when the profile's channel count agrees
// with /N; otherwise the device profile that /N names.
cmsHPROFILE stream_profile(PDFDOC& doc, const PDFVALUE& stream) {
  {
    std::unique_ptr<PDFOSTREAM> data = read_icc_profile_data(stream);
    cmsHPROFILE p = nullptr;
    if (data && data->size() > 0)
      p = cmsOpenProfileFromMem(data->data(), cmsUInt32Number(data->size()));
    if (p) {
      const int32_t n = icc_stream_components(stream); // 0: unreadable, nothing to check
      if (n == 0 || icc_signature_channels(uint32_t(cmsGetColorSpace(p))) == n) return p;
      cmsCloseProfile(p);
    }
  }
  Value n = dict_get(stream, N_N);
  int32_t components = 0;
  if (!value_as_int(n, components)) throw_typecheck();
  switch (components) {
  case 1:
    return device_profile(doc, N_DeviceGray);
  case 3:
    return device_profile(doc, N_DeviceRGB);
  case 4:
    return device_profile(doc, N_DeviceCMYK);
  default:
    return nullptr;
  }
}

cmsHPROFILE build(PDFDOC& doc, const PDFVALUE& colorspace, int32_t depth);

cmsHPROFILE array_profile(PDFDOC& doc, PDFVALUE& array, int32_t depth) {
  Value first = array_get(array, 0);
  const int32_t family = name_id(first);
  switch (family) {
  case N_DeviceGray:
  case N_G:
  case N_DeviceRGB:
  case N_RGB:
  case N_DeviceCMYK:
  case N_CMYK:
    return device_profile(doc, family);
  case N_CalGray: {
    Value dict = array_get(array, 1);
    const cmsCIExyY white = read_xyz_as_xyY(dict_get(dict, N_WhitePoint), 0);
    double gamma = 1.0;
    number_of(dict_get(dict, N_Gamma), gamma);
    return gray_profile(white, gamma);
  }
  case N_CalRGB:
    return calrgb_profile(array_get(array, 1));
  case N_Lab: {
    Value dict = array_get(array, 1);
    const cmsCIExyY white = read_xyz_as_xyY(dict_get(dict, N_WhitePoint), 0);
    return cmsCreateLab4Profile(&white);
  }
  case N_ICCBased: {
    Value stream = array_get(array, 1);
    resolve_ref(stream);
    return value_is_stream(stream) ? stream_profile(doc, stream) : nullptr;
  }
  case N_Pattern:
    // A pattern space that names itself as its base ends here.
    if (value_length(array) < 2 || depth >= limits::kMaxColorspaceNesting) return nullptr;
    return build(doc, array_get(array, 1), depth + 1);
  default:
    return nullptr;
  }
}

cmsHPROFILE build(PDFDOC& doc, const PDFVALUE& colorspace, int32_t depth) {
  Value v(colorspace);
  switch (resolve_ref(v)) {
  case PDF_NAME:
    return device_profile(doc, name_id(v));
  case PDF_ARRAY:
    return array_profile(doc, v, depth);
  case PDF_DICT:
    return value_is_stream(v) ? stream_profile(doc, v) : nullptr;
  default:
    return nullptr;
  }
}

} // namespace

void* find_profile(const PROFILECACHE& cache, const PDFVALUE& colorspace) {
  for (int32_t i = 0; i < cache.count; ++i)
    if (values_equal(cache.entries.ptr[i].colorspace, colorspace))
      return cache.entries.ptr[i].profile;
  return nullptr;
}

void add_profile(PROFILECACHE& cache, const PDFVALUE& colorspace, void* profile) {
  if (!profile) return;
  PROFILECACHEENTRY* e;
  try {
    e = &dynarray_at(cache.entries, cache.count);
  } catch (...) {
    cmsCloseProfile(profile); // the cache owns what it was given, also when it cannot hold it
    throw;
  }
  copy_value(e->colorspace, colorspace);
  e->profile = profile;
  ++cache.count;
}

void* build_profile(PDFDOC& doc, const PDFVALUE& colorspace) { return build(doc, colorspace, 0); }

void clear_profile_cache(PROFILECACHE& cache) {
  for (int32_t i = 0; i < cache.count; ++i)
    cmsCloseProfile(cache.entries.ptr[i].profile);
  dynarray_destroy(cache.entries, [](PROFILECACHEENTRY& e) {
    release_value(e.colorspace);
    e.profile = nullptr;
  });
  cache.count = 0;
}

} // namespace varnel
