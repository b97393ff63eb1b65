// The test host's CMap finder: answers get_cmap_path with the PostScript CMaps of Debian's
// poppler-data, found by name in its per-collection folders (or files of a test's own).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vtest {

// The folder of poppler-data's CMaps (/usr/share/poppler/cMap); empty when it is not there.
std::string poppler_cmap_dir();

// The path of the named CMap in poppler-data, or empty. Names that could leave the folder
// (a "/", a leading ".") are never looked up.
std::string poppler_cmap_path(const std::string& name);

// A get_cmap_path answer from poppler-data alone (the path in a buffer kept until the next
// call), null when the CMap is not there.
char* poppler_cmap_answer(const char* name);

// Every CMap file of poppler-data (sorted paths).
std::vector<std::string> poppler_cmap_files();

// Installs the finder in the host callbacks while in scope and records every name asked.
// Files given with serve() answer their names first (a test's own binary CMaps).
class CMapHost {
public:
  CMapHost();
  ~CMapHost();
  CMapHost(const CMapHost&) = delete;
  CMapHost& operator=(const CMapHost&) = delete;

  void serve(const std::string& name, const std::string& path);
  const std::vector<std::string>& requests() const;
  // How often the name was asked for.
  int asked(const std::string& name) const;

private:
  char* (*previous_)(const char*);
};

} // namespace vtest
