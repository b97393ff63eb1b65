// MQ encoder and decoder.
#include "jbig2/encode/mq_coder.h"

#include "core/limits.h"

// Codes yes/no decisions into bytes and back by narrowing an interval of size A. A context's state
// index selects Qe, the share of the less probable symbol, and the tables give the index that
// follows. Encoder and decoder must therefore start with equal contexts and use them in the same
// order. The encoder shifts C until byteOut can take a byte, and the decoder shifts until byteIn
// must add one. A run goes from init through its decisions to mqeFlush or mqdFinish.
const uint16_t mqQe[48] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001, 0x2401,
    0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201,
    0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0,      0};

// Index 45 leads to itself, and no transition leads to the last two entries, whose Qe is 0. A
// context must hold an index from 0 to 45, because the lookups mask with 0x7F but do not check the
// range.
const uint8_t mqNmps[48] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                            33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 0,  0};

// The flag shares bit 7 with the context's MPS, so an XOR can flip it.
#define SW 0x80
const uint8_t mqNlps[48] = {1 | SW, 6,  9,       12, 29, 33, 6 | SW, 14, 14, 14, 17, 18,
                            20,     21, 14 | SW, 14, 15, 16, 17,     18, 19, 19, 20, 21,
                            22,     23, 24,      25, 26, 27, 28,     29, 30, 31, 32, 33,
                            34,     35, 36,      37, 38, 39, 40,     41, 42, 43, 0,  0};
#undef SW

namespace {

// The context after an LPS: NLPS, and SWITCH applied to the MPS bit, in one store.
inline uint8_t lpsNext(uint8_t cx) {
  const uint8_t nlps = mqNlps[cx & 0x7F];
  // From context 0x00 the entry 0x81 gives 0x81, index 1 with MPS 1; from 0x80 it gives 0x01, so
  // the MPS flips back.
  return static_cast<uint8_t>(((cx ^ nlps) & 0x80) | (nlps & 0x7F));
}

inline uint8_t mpsNext(uint8_t cx) { return static_cast<uint8_t>((cx & 0x80) | mqNmps[cx & 0x7F]); }

inline void takeByte(MqEncoder* e) {
  // Takes bits 19 to 26; the cast drops a carry in bit 27, which byteOut has already added to the
  // previous byte.
  e->B = static_cast<uint8_t>(e->C >> 19);
  e->C &= 0x7FFFF;
  e->CT = 8;
}

inline void takeStuffed(MqEncoder* e) {
  // After 0xFF only seven new bits are taken. The top bit of this byte is the carry position, so a
  // carry lands here and never has to run through the 0xFF.
  e->B = static_cast<uint8_t>(e->C >> 20);
  e->C &= 0xFFFFF;
  e->CT = 7;
}

bool byteOut(MqEncoder* e) {
  if (!e->started) {
    // Nothing before the first byte: a carry into it is dropped with it.
    e->started = 1;
    takeByte(e);
    return true;
  }
  if (e->B == 0xFF) {
    if (!e->byte_out(0xFF, e->user)) return false;
    takeStuffed(e);
    return true;
  }
  // Bit 27 is the carry out of the byte still held in B. B is not 0xFF here, so the increment
  // cannot wrap.
  if (e->C >= 0x8000000) {
    ++e->B;
    if (e->B == 0xFF) {
      // The carry has just turned 0xFE into 0xFF. It must be cleared, or takeStuffed would read it
      // as the top bit of the next byte and count it twice.
      e->C &= 0x7FFFFFF;
      if (!e->byte_out(0xFF, e->user)) return false;
      takeStuffed(e);
      return true;
    }
  }
  if (!e->byte_out(e->B, e->user)) return false;
  takeByte(e);
  return true;
}

} // namespace

void mqeInit(MqEncoder* enc, MqByteOutFn byte_out, void* user, Vek_State* state) {
  enc->A = 0x8000;
  enc->C = 0;
  enc->B = 0;
  enc->started = 0;
  // Twelve shifts bring bit 14, the highest that the start interval of 0x8000 can set, to bit 26,
  // the top of the first byte taken.
  enc->CT = 12;
  enc->byte_out = byte_out;
  enc->user = user;
  enc->state = state;
}

bool mqeEncode(MqEncoder* enc, MqContext* cx, int bit) {
  const uint8_t c = *cx;
  const uint32_t qe = mqQe[c & 0x7F];
  uint32_t a = enc->A - qe;
  if ((bit != 0) == ((c >> 7) != 0)) {
    // While the interval stays at 0x8000 or more, no shift is needed and the context does not
    // change; states move only on renormalisation.
    if (a >= 0x8000) {
      enc->A = static_cast<uint16_t>(a);
      enc->C += qe;
      return true;
    }
    // The more probable symbol gets the larger part. With A 0x8000 and Qe 0x5601, 0x29FF is left,
    // so it takes the lower 0x5601 instead and C stays.
    if (a < qe)
      a = qe;
    else
      enc->C += qe;
    *cx = mpsNext(c);
  } else {
    if (a < qe)
      enc->C += qe;
    else
      a = qe;
    *cx = lpsNext(c);
  }
  // The interval is below 0x8000 on both paths, so at least one shift is due.
  do {
    a <<= 1;
    enc->C <<= 1;
    if (--enc->CT == 0 && !byteOut(enc)) {
      enc->A = static_cast<uint16_t>(a);
      return false;
    }
  } while (a < 0x8000);
  enc->A = static_cast<uint16_t>(a);
  return true;
}

bool mqeFlush(MqEncoder* enc) {
  // Picks a value inside the final interval that ends in many 1-bits. With C 0x12000 and A 0x9000
  // the limit is 0x1B000; 0x1FFFF is too high, so 0x17FFF is used.
  const uint32_t t = enc->C + enc->A;
  enc->C |= 0xFFFF;
  if (enc->C >= t) enc->C -= 0x8000;
  enc->C <<= enc->CT;
  if (!byteOut(enc)) return false;
  const uint8_t p = enc->B;
  enc->C <<= enc->CT;
  if (!byteOut(enc)) return false;
  // The held 0xFF serves as the first byte of the marker, so only 0xAC is added.
  if (enc->B == 0xFF) return enc->byte_out(0xFF, enc->user) && enc->byte_out(0xAC, enc->user);
  // After 0xFF 0xAC a decoder reads 1-bits, which is what a held 0x7F after 0xFF would give.
  if (p == 0xFF && enc->B == 0x7F) return enc->byte_out(0xAC, enc->user) != 0;
  // This step is there to hand out the byte held in B; the one it takes from C is dropped.
  enc->C <<= enc->CT;
  if (!byteOut(enc)) return false;
  return enc->byte_out(0xFF, enc->user) && enc->byte_out(0xAC, enc->user);
}

// --- Decoder --------------------------------------------------------------------------------

namespace {

// Next byte of the window, refilling when it is used up; false when there is no more.
bool nextByte(MqDecoder* d, uint8_t* out) {
  if (d->next == d->end) {
    const uint8_t* window = nullptr;
    uint64_t length = 0;
    if (d->refill == nullptr || !d->refill(&window, &length, d->refill_user) || length == 0 ||
        window == nullptr)
      return false;
    d->next = window;
    d->end = window + length;
  }
  *out = *d->next++;
  return true;
}

void byteIn(MqDecoder* d) {
  if (d->status != MQD_AVAILABLE) {
    // Past the end or after a marker: an endless run of 1-bits.
    if (d->past_end < UINT32_MAX) ++d->past_end;
    // Made-up bytes alternate between 0xFF and 0x7F because only seven bits count after 0xFF. The
    // sums equal 0xFF << 8 and 0x7F << 9, as in the normal path below.
    if (d->B != 0xFF) {
      d->C += 0xFF00;
      d->CT = 8;
      d->B = 0xFF;
    } else {
      d->C += 0xFE00;
      d->CT = 7;
      d->B = 0x7F;
    }
    return;
  }
  uint8_t byte;
  if (!nextByte(d, &byte)) {
    d->status = MQD_EXHAUSTED;
    byte = d->B == 0xFF ? 0x7F : 0xFF;
  }
  if (d->B == 0xFF) {
    // The marker's second byte has been consumed, so next already points behind the marker, where
    // mqdFinish expects it. The code register gets 1-bits instead.
    if (byte >= 0xA0) {
      d->status = MQD_MARKER;
      byte = 0x7F;
    }
    // Shifted one further than a normal byte, so that its top bit adds to the preceding 0xFF as a
    // carry.
    d->C += static_cast<uint32_t>(byte) << 9;
    d->CT = 7;
  } else {
    d->C += static_cast<uint32_t>(byte) << 8;
    d->CT = 8;
  }
  d->B = byte;
}

} // namespace

void mqdInit(MqDecoder* dec, const uint8_t* data, uint64_t length, MqRefillFn refill,
             void* refill_user, Vek_State* state) {
  dec->status = MQD_AVAILABLE;
  dec->past_end = 0;
  dec->A = 0x8000;
  dec->B = 0;
  dec->refill = refill;
  dec->refill_user = refill_user;
  dec->state = state;
  uint8_t first = 0;
  if (data != nullptr && length > 0) {
    first = data[0];
    dec->next = data + 1;
    dec->end = data + length;
  } else {
    dec->next = dec->end = nullptr;
    if (!nextByte(dec, &first)) {
      dec->status = MQD_EXHAUSTED;
      first = 0;
      dec->next = dec->end = nullptr;
    }
  }
  dec->B = first;
  dec->C = static_cast<uint32_t>(first) << 16;
  byteIn(dec);
  // Completes the start alignment. One bit of the second byte is still to be shifted, or none if
  // the first was 0xFF, and then the next renormalisation reads a byte at once.
  dec->C <<= 7;
  dec->CT -= 7;
}

int mqdDecode(MqDecoder* dec, MqContext* cx) {
  const uint8_t c = *cx;
  const uint32_t qe = mqQe[c & 0x7F];
  const int mps = c >> 7;
  uint32_t a = dec->A - qe;
  int d;
  // The less probable symbol has the lower part of the interval, as in mqeEncode, with the same
  // exchange when the rest is smaller than Qe.
  if ((dec->C >> 16) < qe) {
    if (a < qe) {
      d = mps;
      *cx = mpsNext(c);
    } else {
      d = 1 - mps;
      *cx = lpsNext(c);
    }
    a = qe;
  } else {
    // Undoes the encoder's addition of Qe to C for the upper part.
    dec->C -= qe << 16;
    if (a >= 0x8000) {
      dec->A = static_cast<uint16_t>(a);
      return mps;
    }
    if (a < qe) {
      d = 1 - mps;
      *cx = lpsNext(c);
    } else {
      d = mps;
      *cx = mpsNext(c);
    }
  }
  do {
    if (dec->CT == 0) byteIn(dec);
    a <<= 1;
    dec->C <<= 1;
    --dec->CT;
  } while (a < 0x8000);
  dec->A = static_cast<uint16_t>(a);
  return d;
}

bool mqdOverrun(const MqDecoder* dec, uint64_t allowance) {
  return dec->past_end > varnel::limits::kMaxJbig2MqBytesPastEnd + allowance;
}

const uint8_t* mqdFinish(MqDecoder* dec) {
  if (dec->status == MQD_MARKER) return dec->next;
  if (dec->status == MQD_EXHAUSTED) return nullptr;
  // Decoding stopped between the two bytes of a possible marker, so the second is read here to
  // decide.
  if (dec->B == 0xFF) {
    uint8_t byte;
    if (nextByte(dec, &byte) && byte >= 0xA0) return dec->next;
    return nullptr;
  }
  return dec->next;
}
