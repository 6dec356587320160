/*
 * Converts the frame header and the bookkeeping fields ahead of it between host values and
 * little-endian bytes, one field at a time at fixed offsets. The image functions handle bytes 0 to
 * 39 themselves and leave bytes 40 to 69 to the header's pair. Write and read mirror each other,
 * so an offset or width must change in both. Nothing is checked here: the caller supplies 30 bytes
 * for a header or 70 for an image, and tests start, msgstart and length itself.
 */
#include "HW_HDR.h"

#include "OrvEndian.h"

using namespace orv;

void HW_HDR::toWire(std::uint8_t* out) const {
  putLe32(out + 0, start);
  out[4] = major;
  out[5] = minor;
  putLe16(out + 6, length);
  putLe32(out + 8, vport);
  out[12] = cageid;
  out[13] = reserved1;
  putLe32(out + 14, seqnum);
  putLe32(out + 18, loc.word);
  putLe32(out + 22, ip);
  out[26] = msgtype;
  out[27] = id;
  out[28] = user1;
  out[29] = user2;
}

void HW_HDR::fromWire(const std::uint8_t* in) {
  start = getLe32(in + 0);
  major = in[4];
  minor = in[5];
  length = getLe16(in + 6);
  vport = getLe32(in + 8);
  cageid = in[12];
  reserved1 = in[13];
  seqnum = getLe32(in + 14);
  loc = loc_id_t(getLe32(in + 18));
  ip = getLe32(in + 22);
  msgtype = in[26];
  id = in[27];
  user1 = in[28];
  user2 = in[29];
}

namespace {
// Same-width casts keep the bit pattern: a clientfd of -1 goes out as four ff bytes and reads back
// as -1.
std::uint16_t u16(std::int16_t v) { return static_cast<std::uint16_t>(v); }
std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int16_t s16(std::uint16_t v) { return static_cast<std::int16_t>(v); }
std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
}  // namespace

void XFER_MSG::imageToWire(std::uint8_t* out) const {
  putLe32(out + 0, u32(msgstart));
  putLe16(out + 4, u16(msgopcode));
  putLe16(out + 6, u16(msgstate));
  putLe32(out + 8, u32(tid));
  putLe16(out + 12, u16(tseq));
  putLe16(out + 14, u16(tnum));
  putLe32(out + 16, u32(clientfd));
  putLe32(out + 20, u32(user1));
  putLe16(out + 24, u16(retry));
  putLe16(out + 26, u16(busytry));
  putLe32(out + 28, u32(life_sec));
  putLe32(out + 32, u32(life_usec));
  putLe32(out + 36, u32(returncode));
  hw.toWire(out + 40);
}

void XFER_MSG::imageFromWire(const std::uint8_t* in) {
  msgstart = s32(getLe32(in + 0));
  msgopcode = s16(getLe16(in + 4));
  msgstate = s16(getLe16(in + 6));
  tid = s32(getLe32(in + 8));
  tseq = s16(getLe16(in + 12));
  tnum = s16(getLe16(in + 14));
  clientfd = s32(getLe32(in + 16));
  user1 = s32(getLe32(in + 20));
  retry = s16(getLe16(in + 24));
  busytry = s16(getLe16(in + 26));
  life_sec = s32(getLe32(in + 28));
  life_usec = s32(getLe32(in + 32));
  returncode = s32(getLe32(in + 36));
  hw.fromWire(in + 40);
}
