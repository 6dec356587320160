/*
 * Packs a flag byte, a source id and a destination id into 64-bit path words. One helper serves
 * the single word, the table fill for one source and the delta words; the first two test the ids
 * against endpoints times planes beforehand, the delta form does not. Lookups return what the last
 * fill left.
 */
#include "PathTable.h"

#include <algorithm>

namespace {

// The destination id straddles the two halves: flag 0x2F, source 1 and destination 258 (0x102)
// give high 0x2F000111 and low 0x02000000, the shift by 24 dropping the bit that high already
// carries.
std::uint64_t word(std::uint32_t flag, int src_id, int dest_id) {
  const std::uint32_t s = static_cast<std::uint32_t>(src_id), d = static_cast<std::uint32_t>(dest_id);
  const std::uint32_t high = (flag << 24) | (s << 8) | 0x10u | (d >> 8);
  const std::uint32_t low = d << 24;
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

void PathWord::setPathWord(int src_id, int dest_id, int num_eps, int nplanes) {
  const long limit = static_cast<long>(num_eps) * nplanes;
  path = src_id >= 0 && dest_id >= 0 && src_id < limit && dest_id < limit ? word(0x2F, src_id, dest_id) : 0;
}

PathTable::PathTable(Topology_t _topology)
    : num_endpoints(16 * static_cast<int>(_topology)), topology(_topology), path_table_entry(kTableSize, 0) {}

void PathTable::setPathTable(int src_id, int nplanes) {
  adapt_id = src_id;
  path_table_entry.resize(kTableSize);
  // As setPathWord for each destination: the word below the limit, 0 from it.
  const long limit = static_cast<long>(num_endpoints) * nplanes;
  const int words = src_id >= 0 && src_id < limit ? static_cast<int>(std::min<long>(limit, kTableSize)) : 0;
  std::uint64_t* out = path_table_entry.data();
  for (int d = 0; d < words; ++d) out[d] = word(0x2F, src_id, d);
  std::fill(out + words, out + kTableSize, 0);
}

std::uint64_t PathTable::getPath(int dest_id) const {
  if (dest_id < 0 || static_cast<std::size_t>(dest_id) >= path_table_entry.size()) return 0;
  return path_table_entry[static_cast<std::size_t>(dest_id)];
}

std::uint64_t PathTable::getPathDelta(int src_id, int dest_id, int option) const {
  static constexpr std::uint32_t kFlags[9] = {0x2F, 0x24, 0x00, 0x28, 0x2E, 0x22, 0x21, 0x27, 0x26};
  const std::uint32_t flag = option >= 1 && option <= 8 ? kFlags[option] : 0x2F;
  return word(flag, src_id, dest_id);
}
