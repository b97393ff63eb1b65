/*
 * Answers the library's requests for CMap files with paths, from a test's own list first and from
 * poppler-data second, and records the names asked. The callback is a plain function without a
 * context argument, so it reaches the state of the current CMapHost through a global pointer. Only
 * one CMapHost may therefore exist at a time.
 */
#include "support/cmap_host.h"

#include <algorithm>
#include <filesystem>

#include "core/host_callbacks.h"

namespace vtest {

namespace {

struct HostState {
  std::map<std::string, std::string> served;
  std::vector<std::string> requests;
  std::string answer; // the buffer handed to the library
};
HostState* g_host = nullptr;

bool safe_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

char* answer_cmap_path(const char* name) {
  if (!g_host || !name) return nullptr;
  // Recorded before the lookup, so names that are not found count as asked too.
  g_host->requests.push_back(name);
  auto it = g_host->served.find(name);
  // A served name never falls back to poppler-data, so serving an empty path makes that CMap
  // missing. The returned pointer holds until the next request or the end of the CMapHost.
  g_host->answer = it != g_host->served.end() ? it->second : poppler_cmap_path(name);
  return g_host->answer.empty() ? nullptr : g_host->answer.data();
}

} // namespace

std::string poppler_cmap_dir() {
  const std::string dir = "/usr/share/poppler/cMap";
  return std::filesystem::is_directory(dir) ? dir : std::string();
}

std::string poppler_cmap_path(const std::string& name) {
  const std::string dir = poppler_cmap_dir();
  if (dir.empty() || !safe_name(name)) return {};
  std::error_code ec;
  // The top folder is tried first, then its direct subfolders; deeper levels are not searched.
  if (std::filesystem::is_regular_file(dir + "/" + name, ec)) return dir + "/" + name;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!e.is_directory()) continue;
    const std::string p = e.path().string() + "/" + name;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

char* poppler_cmap_answer(const char* name) {
  // Static, so the pointer outlives the call; the next call overwrites it.
  static std::string answer;
  answer = name ? poppler_cmap_path(name) : std::string();
  return answer.empty() ? nullptr : answer.data();
}

std::vector<std::string> poppler_cmap_files() {
  std::vector<std::string> files;
  const std::string dir = poppler_cmap_dir();
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  // Directory iteration has no fixed order, so sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

CMapHost::CMapHost() {
  // The state exists before the callback is installed, and the destructor undoes this in reverse
  // order.
  g_host = new HostState();
  previous_ = varnel::host_callbacks().get_cmap_path;
  varnel::host_callbacks().get_cmap_path = answer_cmap_path;
}

CMapHost::~CMapHost() {
  varnel::host_callbacks().get_cmap_path = previous_;
  delete g_host;
  g_host = nullptr;
}

void CMapHost::serve(const std::string& name, const std::string& path) {
  // Serving a name again replaces its earlier path.
  g_host->served[name] = path;
}

const std::vector<std::string>& CMapHost::requests() const { return g_host->requests; }

int CMapHost::asked(const std::string& name) const {
  return int(std::count(g_host->requests.begin(), g_host->requests.end(), name));
}

} // namespace vtest
