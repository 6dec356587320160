/*
 * Converts the multi-byte fields of a service processor async to host order inside the received
 * record, and prints that record.
 */
#include "CSP_ASYNC_MSG.h"

#include "OrvEndian.h"

using namespace orv;

void CSP_ASYNC_MSG::Decode() {
  // The conversion overwrites the wire values, so it must run once per received record: on a
  // little-endian host a second call would swap them back.
  attn.smaid = beToHost32(attn.smaid);
  attn.prdchip = beToHost32(attn.prdchip);
  attn.prdsig = beToHost32(attn.prdsig);
  attn.fileid = beToHost32(attn.fileid);
  attn.tod = beToHost64(attn.tod);
  attn.seqnum = beToHost16(attn.seqnum);
}

void CSP_ASYNC_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Seq Num     ", "Event       ", "Alert       ",
                                       "Select mode ", "Data size   ", "Csp Info    ",
                                       "PAD         ", "Chip Id     ", "PRD-ORV Chip",
                                       "PRD-ORV Err ", "File Id     ", "TOD         "};
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&attn);
  os << "CSP ASYNC MSG DUMP START: --------------------------------------------\n";
  // The eight bytes before seqnum are skipped; the twelve letters cover the next 32.
  dumpfields(os, p + 8, "SbbbbbbIIIIH", kNames, sizeof(attn) - 8);
  os << "CSP ASYNC END : --------------------------------------------" << std::endl;
}
