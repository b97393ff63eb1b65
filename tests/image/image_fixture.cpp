/*
 * Builds small PDF texts around one image XObject and reads that image back from a finished file
 * with pdfimages and qpdf. image_pdf pushes its objects in a fixed order, because the references
 * between them are literal numbers. written_image has to ask pdfimages first, since the two qpdf
 * calls need the object number it lists.
 */
#include "image_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/support.h"

namespace imagetest {

int smooth_sample(int x, int y, int c, int width, int height) {
  const double dx = x - width * 0.6, dy = y - height * 0.4;
  const double r = std::sqrt(dx * dx + dy * dy);
  const int disc = r < std::min(width, height) * 0.25 ? 90 : 0;
  // Without the disc, the last pixel of a 300 x 300 image gives 159 + 59 + 80 = 298 for c = 2,
  // which wraps to 42.
  return (x * 160 / width + y * 60 / height + c * 40 + disc) % 256;
}

std::string image_pdf(const ImageFile& f) {
  const bool two = !f.second_matrix.empty();
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(two ? "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>"
                        : "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::string page_tail =
      " /MediaBox [0 0 300 300] /Resources << /XObject << /Im0 5 0 R >> >> ";
  objects.push_back("<< /Type /Page /Parent 2 0 R" + page_tail + "/Contents 4 0 R >>");
  objects.push_back(vtest::stream_object("", "q " + f.matrix + " cm /Im0 Do Q"));
  objects.push_back(vtest::stream_object("/Type /XObject /Subtype /Image " + f.entries, f.data));
  if (two) {
    objects.push_back(vtest::stream_object("", "q " + f.second_matrix + " cm /Im0 Do Q"));
    objects.push_back("<< /Type /Page /Parent 2 0 R" + page_tail + "/Contents 6 0 R >>");
  }
  // With a second page, objects 6 and 7 are its contents and its page, so the extras start at 8
  // instead of 6.
  for (const std::string& o : f.extra)
    objects.push_back(o);
  return vtest::make_pdf(objects);
}

WrittenImage written_image(const std::string& pdf) {
  WrittenImage w;
  std::vector<vtest::ListedImage> list = vtest::pdfimages_list(pdf);
  w.draws = int(list.size());
  if (list.empty()) {
    ADD_FAILURE() << "no image in " << pdf;
    return w;
  }
  w.listed = list[0];
  const std::string obj = std::to_string(w.listed.object);
  w.dictionary =
      vtest::run_command("qpdf --show-object=" + obj + " " + vtest::shell_quote(pdf)).out;
  w.raw = vtest::run_command("qpdf --show-object=" + obj + " --raw-stream-data " +
                             vtest::shell_quote(pdf))
              .out;
  return w;
}

} // namespace imagetest
