#include "support/hostile_files.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "support/pdf_files.h"

namespace vtest {

namespace {

// Most-significant-first bit packing of LZW codes.
struct BitPacker {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  void put(uint32_t code, int width) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
    acc &= (1u << bits) - 1;
  }
  void finish() {
    if (bits) put(0, 8 - bits);
  }
};

// The width of the j-th code after a clear code (j from 1), as a decoder with early change 1
// reads it: it grows when the next table entry plus one reaches a power of two.
int code_width(int j) {
  int next = 256 + j, w = 9;
  while (next + 1 >= (1 << w) && w < 12)
    ++w;
  return w;
}

// One table's worth of codes for a run: code j (j >= 2) is entry 256 + j, j bytes long, then
// a clear code. Returns the bytes covered.
int64_t put_cycle(BitPacker& p, int codes, uint8_t b) {
  p.put(b, code_width(1));
  for (int j = 2; j <= codes; ++j)
    p.put(uint32_t(256 + j), code_width(j));
  p.put(256, code_width(codes + 1));
  return int64_t(codes) * (codes + 1) / 2;
}

} // namespace

std::string lzw_run(int64_t n, uint8_t b) {
  // A long cycle (table nearly full) and a short one whose bit count makes the pair a whole
  // number of bytes: the pair's bytes then repeat exactly.
  constexpr int kLong = 3838;
  int short_codes = 2;
  auto cycle_bits = [](int codes) {
    int64_t bits = 0;
    for (int j = 1; j <= codes + 1; ++j)
      bits += code_width(j);
    return bits;
  };
  while ((cycle_bits(kLong) + cycle_bits(short_codes)) % 8 != 0)
    ++short_codes;
  BitPacker head;
  head.put(256, 9);
  BitPacker pair = head;
  pair.out.clear();
  const int64_t per_pair = put_cycle(pair, kLong, b) + put_cycle(pair, short_codes, b);
  // pair now stands where head stood: the same pending bits, so its bytes repeat.
  std::string out = head.out;
  const int64_t pairs = n / per_pair;
  for (int64_t i = 0; i < pairs; ++i)
    out += pair.out;
  BitPacker tail = pair;
  tail.out.clear();
  int64_t rest = n - pairs * per_pair;
  int j = 0;
  while (rest > 0) {
    ++j;
    if (j > kLong) {
      tail.put(256, code_width(j));
      j = 1;
    }
    const int64_t len = std::min<int64_t>(j, rest);
    tail.put(len == 1 ? b : uint32_t(256 + len), code_width(j));
    rest -= len;
  }
  tail.put(257, code_width(j + 1));
  tail.finish();
  return out + tail.out;
}

std::string flate_run(int64_t n, uint8_t b, const std::string& prefix) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  std::vector<unsigned char> in(1 << 20, b), buf(1 << 16);
  auto pump = [&](const unsigned char* data, size_t len, int flush) {
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = uInt(len);
    do {
      zs.next_out = buf.data();
      zs.avail_out = uInt(buf.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
  };
  pump(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(), Z_NO_FLUSH);
  for (int64_t left = n; left > 0;) {
    size_t take = size_t(std::min<int64_t>(left, int64_t(in.size())));
    pump(in.data(), take, Z_NO_FLUSH);
    left -= int64_t(take);
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string shared_content_pdf(int pages, int64_t content_bytes) {
  const std::string lead = "1 2 3 w\n";
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(4 + i) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R >>");
  }
  objs[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  objs[2] = stream_object(
      "/Filter /FlateDecode",
      flate_run(std::max<int64_t>(0, content_bytes - int64_t(lead.size())), ' ', lead));
  return make_pdf(objs);
}

std::string repeated_kids_pdf(int kids) {
  std::string root, node;
  for (int i = 0; i < kids; ++i) {
    root += "3 0 R ";
    node += "4 0 R ";
  }
  return make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Count " + std::to_string(int64_t(kids) * kids) + " /Kids [" + root +
           "] >>",
       "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(kids) + " /Kids [" + node + "] >>",
       "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>"});
}

std::string lzw_streams_pdf(int streams, int64_t decoded_bytes) {
  std::string xobjects;
  for (int i = 0; i < streams; ++i)
    xobjects += "/X" + std::to_string(i) + " " + std::to_string(4 + i) + " 0 R ";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + xobjects +
          ">> >> >>"};
  const std::string lzw = lzw_run(decoded_bytes, ' ');
  uLongf n = compressBound(uLong(lzw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(lzw.data()),
            uLong(lzw.size()), 9);
  z.resize(n);
  for (int i = 0; i < streams; ++i)
    objs.push_back(stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter [/FlateDecode /LZWDecode]", z));
  return make_pdf(objs);
}

} // namespace vtest
