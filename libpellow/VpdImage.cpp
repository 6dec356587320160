/*
 * Converts the three kinds of VPD record to and from fixed-size byte images by copying each field
 * at a literal offset. The record-level encode and decode overloads build on small put and get
 * helpers for integers, texts, MTMS pairs, FRU stanzas and riser slots, paired so that both
 * directions use the same offsets. Nothing is validated on the way in, and no state is kept
 * between calls. An offset changed on one side must change on the other, and files already written
 * would then no longer decode correctly.
 */
#include "VpdImage.h"

#include <cstring>

namespace vpdimage {
namespace {

// Shifting instead of copying memory fixes the byte order on any host: 0x01020304 is stored as 04
// 03 02 01.
void putU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t getU32(const std::uint8_t* p) {
  // Each byte is widened to 32 bits unsigned first; a plain byte would promote to int, and 0x80 or
  // more shifted by 24 would reach its sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// A text field is copied as it stands, all of its bytes.
template <std::size_t N>
void putBytes(std::uint8_t* p, const char (&field)[N]) {
  std::memcpy(p, field, N);
}
template <std::size_t N>
void getBytes(const std::uint8_t* p, char (&field)[N]) {
  std::memcpy(field, p, N);
}

void putMtms(std::uint8_t* p, const mtms& m) {
  putBytes(p + 0, m.tm);
  putBytes(p + 9, m.se);
}
void getMtms(const std::uint8_t* p, mtms& m) {
  getBytes(p + 0, m.tm);
  getBytes(p + 9, m.se);
}

void putFru(std::uint8_t* p, const fru_stanza& f) {
  putBytes(p + 0, f.ds);
  putBytes(p + 31, f.pn);
  putBytes(p + 44, f.ec);
  putBytes(p + 57, f.fn);
  putBytes(p + 70, f.sn);
  putBytes(p + 83, f.cc);
  putBytes(p + 88, f.yl);
}
void getFru(const std::uint8_t* p, fru_stanza& f) {
  getBytes(p + 0, f.ds);
  getBytes(p + 31, f.pn);
  getBytes(p + 44, f.ec);
  getBytes(p + 57, f.fn);
  getBytes(p + 70, f.sn);
  getBytes(p + 83, f.cc);
  getBytes(p + 88, f.yl);
}

void putRiser(std::uint8_t* p, const riser_vpd_t& r) {
  putU32(p + 0, r.nbr1.word);
  // The signed port travels as its 32-bit pattern, so -1 is stored as FF FF FF FF and getRiser
  // turns it back into -1.
  putU32(p + 4, static_cast<std::uint32_t>(r.port1));
  putU32(p + 8, r.nbr2.word);
  putU32(p + 12, static_cast<std::uint32_t>(r.port2));
  putFru(p + 16, r.riser_fru);
}
void getRiser(const std::uint8_t* p, riser_vpd_t& r) {
  r.nbr1 = loc_id_t(getU32(p + 0));
  r.port1 = static_cast<std::int32_t>(getU32(p + 4));
  r.nbr2 = loc_id_t(getU32(p + 8));
  r.port2 = static_cast<std::int32_t>(getU32(p + 12));
  getFru(p + 16, r.riser_fru);
}

constexpr std::size_t kFru = sizeof(fru_stanza);
constexpr std::size_t kRiser = sizeof(riser_vpd_t);
constexpr std::size_t kSlots = kRiserSlots;

}  // namespace

std::uint32_t locWord(const std::uint8_t* image) { return getU32(image); }

void encode(const smaVPD& rec, std::uint8_t (&out)[kSmaSize]) {
  // Clears the filler no field covers, here bytes 125 to 127 after the MTMS; otherwise leftovers
  // of the caller's buffer would reach the file.
  std::memset(out, 0, sizeof out);
  putU32(out + 0, rec.loc_id.word);
  putFru(out + 4, rec.sma_fru);
  putMtms(out + 108, rec.cec_mtms);
  putU32(out + 128, rec.neighbor_id.word);
  putBytes(out + 132, rec.timestamp);
}

void decode(const std::uint8_t (&in)[kSmaSize], smaVPD& rec) {
  rec.loc_id = loc_id_t(getU32(in + 0));
  getFru(in + 4, rec.sma_fru);
  getMtms(in + 108, rec.cec_mtms);
  rec.neighbor_id = loc_id_t(getU32(in + 128));
  getBytes(in + 132, rec.timestamp);
}

void encode(const bpaVPD& rec, std::uint8_t (&out)[kBpaSize]) {
  std::memset(out, 0, sizeof out);
  putU32(out + 0, rec.loc_id.word);
  putBytes(out + 4, rec.timestamp);
  putMtms(out + 32, rec.frame_mtms);
  putFru(out + 49, rec.bpc1_fru);
  for (std::size_t i = 0; i < 3; ++i) {
    // The stride is one 104-byte stanza: three from 153 end at 465, where the bpd1 group starts.
    putFru(out + 153 + i * kFru, rec.bpr1_fru[i]);
    putFru(out + 465 + i * kFru, rec.bpd1_fru[i]);
  }
  putFru(out + 777, rec.bpc2_fru);
  for (std::size_t i = 0; i < 3; ++i) {
    putFru(out + 881 + i * kFru, rec.bpr2_fru[i]);
    putFru(out + 1193 + i * kFru, rec.bpd2_fru[i]);
  }
}

void decode(const std::uint8_t (&in)[kBpaSize], bpaVPD& rec) {
  rec.loc_id = loc_id_t(getU32(in + 0));
  getBytes(in + 4, rec.timestamp);
  getMtms(in + 32, rec.frame_mtms);
  getFru(in + 49, rec.bpc1_fru);
  for (std::size_t i = 0; i < 3; ++i) {
    getFru(in + 153 + i * kFru, rec.bpr1_fru[i]);
    getFru(in + 465 + i * kFru, rec.bpd1_fru[i]);
  }
  getFru(in + 777, rec.bpc2_fru);
  for (std::size_t i = 0; i < 3; ++i) {
    getFru(in + 881 + i * kFru, rec.bpr2_fru[i]);
    getFru(in + 1193 + i * kFru, rec.bpd2_fru[i]);
  }
}

void encode(const chassisVPD& rec, std::uint8_t (&out)[kChassisSize]) {
  std::memset(out, 0, sizeof out);
  putU32(out + 0, rec.loc_id.word);
  putMtms(out + 4, rec.sw_mtms);
  putFru(out + 21, rec.sw_fru);
  putFru(out + 125, rec.dca1_fru);
  putFru(out + 229, rec.dca2_fru);
  // Slots start at 336, not 333 where dca2_fru ends, because the riser's integers need 4-byte
  // alignment; 16 slots of 120 bytes then end at 2256.
  for (std::size_t r = 0; r < kSlots; ++r) putRiser(out + 336 + r * kRiser, rec.riser[r]);
  putBytes(out + 2256, rec.timestamp);
}

void decode(const std::uint8_t (&in)[kChassisSize], chassisVPD& rec) {
  rec.loc_id = loc_id_t(getU32(in + 0));
  getMtms(in + 4, rec.sw_mtms);
  getFru(in + 21, rec.sw_fru);
  getFru(in + 125, rec.dca1_fru);
  getFru(in + 229, rec.dca2_fru);
  for (std::size_t r = 0; r < kSlots; ++r) getRiser(in + 336 + r * kRiser, rec.riser[r]);
  getBytes(in + 2256, rec.timestamp);
}

// Stops the build when a record's total size drifts from its image; swapped fields of equal size
// would still pass.
static_assert(kSmaSize == sizeof(smaVPD) && kBpaSize == sizeof(bpaVPD) && kChassisSize == sizeof(chassisVPD));

}  // namespace vpdimage
