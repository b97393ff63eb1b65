/*
 * Reads and writes PBM pages as Bitmap values and has ImageMagick list the black components of a
 * page file. Reader and writer share one raw layout: rows padded to whole bytes, the leftmost
 * pixel in the highest bit, a set bit for black. The component listing works on a file rather than
 * a Bitmap, so a page made in memory goes through write_pbm first.
 */
#include "support/bilevel_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "support/support.h"

namespace vtest {

namespace {

// Next header token of a PBM, skipping white space and comments.
bool next_token(const std::string& data, size_t& pos, std::string& token) {
  // Both loops stop at the end of the data, and an empty token then tells the caller that the
  // header ended early. The white space after the token stays unread, which the raw branch of
  // read_pbm relies on.
  token.clear();
  while (pos < data.size()) {
    char c = data[pos];
    if (c == '#') {
      while (pos < data.size() && data[pos] != '\n')
        ++pos;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos])))
    token += data[pos++];
  return !token.empty();
}

} // namespace

Bitmap read_pbm(const std::string& path) {
  const std::string data = read_file(path);
  size_t pos = 0;
  std::string magic, ws, hs;
  if (!next_token(data, pos, magic) || !next_token(data, pos, ws) || !next_token(data, pos, hs))
    return {};
  const int w = std::stoi(ws), h = std::stoi(hs);
  if (w <= 0 || h <= 0) return {};
  Bitmap page(w, h);
  if (magic == "P4") {
    ++pos; // the single white-space byte after the height
    // Rows are rounded up to whole bytes: a width of 10 gives a stride of 2, and x = 9 is bit 0x40
    // of the second byte.
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    if (data.size() < pos + stride * h) return {};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (static_cast<uint8_t>(data[pos + stride * y + x / 8]) & (0x80 >> (x % 8)))
          page.set(x, y);
    return page;
  }
  if (magic == "P1") {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Plain pixels may stand with or without white space between them, so everything but the
        // two digits is skipped.
        while (pos < data.size() && data[pos] != '0' && data[pos] != '1')
          ++pos;
        if (pos >= data.size()) return {};
        page.set(x, y, data[pos++] == '1');
      }
    return page;
  }
  return {};
}

void write_pbm(const std::string& path, const Bitmap& page) {
  const size_t stride = (static_cast<size_t>(page.width) + 7) / 8;
  std::string out = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  // Starting from zero bytes leaves the padding bits at the end of each row clear.
  std::string rows(stride * page.height, '\0');
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.get(x, y)) rows[stride * y + x / 8] |= static_cast<char>(0x80 >> (x % 8));
  write_file(path, out + rows);
}

std::vector<ComponentBox> imagemagick_components(const std::string& pbm_path) {
  // A policy of our own lifts the default 16K-pixel width and height limits.
  const std::string policy_dir = temp_dir();
  write_file(policy_dir + "/policy.xml",
             "<policymap>\n"
             "  <policy domain=\"resource\" name=\"width\" value=\"64KP\"/>\n"
             "  <policy domain=\"resource\" name=\"height\" value=\"64KP\"/>\n"
             "</policymap>\n");
  const auto r = run_command("MAGICK_CONFIGURE_PATH=" + shell_quote(policy_dir) +
                             " /usr/bin/convert " + shell_quote(pbm_path) +
                             " -define connected-components:verbose=true"
                             " -connected-components 8 null:");
  std::vector<ComponentBox> boxes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    int id, w, h, x, y;
    double cx, cy;
    long long area;
    char color[64];
    // Only lines with all nine fields count, which passes over the heading. "1: 5x3+10+20
    // 12.0,21.0 15 gray(0)" becomes (10, 20, 5, 3, 15).
    if (std::sscanf(line.c_str(), " %d: %dx%d+%d+%d %lf,%lf %lld %63s", &id, &w, &h, &x, &y, &cx,
                    &cy, &area, color) != 9)
      continue;
    // Black may be printed in either spelling; components of another colour are dropped.
    if (std::string(color) == "gray(0)" || std::string(color) == "black")
      boxes.emplace_back(x, y, w, h, area);
  }
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

} // namespace vtest
