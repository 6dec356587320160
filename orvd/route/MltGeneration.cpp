/*
 * Turns a plane's size class and a switch number into register values in two lookups. A fixed
 * table gives each class its pairs of level and value, which generateMltEntries copies into
 * mlt_entry. A second set of rules gives each switch one level per chip position, and getMltEntry
 * looks those levels up in mlt_entry. The entries must therefore be generated before the first
 * lookup, which otherwise appends nothing.
 */
#include "MltGeneration.h"

#include <array>
#include <string>

#include "ORV_Glob.h"
#include "QelEnv.h"
#include "RouteLogging.h"

namespace {

struct LevelValue {
  // A lookup key, not a rank. Each level that levelsOf gives for a class needs a row for that
  // class in entriesOf, or its chip position drops out of the result.
  int level;
  std::uint32_t value;
};

// The entries of each size class, in the order they are appended.
std::vector<LevelValue> entriesOf(Topology_t t) {
  switch (t) {
    case TOP_16: return {{1, 0x8000FF80}, {2, 0x80000878}};
    case TOP_32: return {{1, 0x8000FF80}, {2, 0x8010FC78}};
    case TOP_48: return {{1, 0x8000FF80}, {2, 0x8010FD78}};
    case TOP_64: return {{1, 0x8000FF80}, {2, 0x8010F780}, {3, 0x801F0000}};
    case TOP_128: return {{1, 0x8000FF80}, {2, 0x8010F780}, {3, 0x801F8F80}};
    case TOP_256:
      return {{1, 0x8000FF80}, {21, 0x8010F500}, {22, 0x8010F280}, {31, 0x8010AF80}, {32, 0x80000FD0}};
    case TOP_512:
      return {{11, 0x80008F80}, {12, 0x80004F80}, {13, 0x80002F80}, {14, 0x80001F80}, {21, 0x8010FC00},
              {22, 0x8010F900}, {23, 0x8010FA00}, {24, 0x8010F880}, {31, 0x8010FF80}, {32, 0x80000FF8}};
    default: return {};
  }
}

using Levels = std::array<int, 8>;

// Positions 0-3 take `low` and 4-7 take `high`: split(2, 1) gives 2, 2, 2, 2, 1, 1, 1, 1.
Levels split(int low, int high) { return {low, low, low, low, high, high, high, high}; }

// The levels of chip positions 0-7 of switch number s; false when the
// topology or the switch number has none.
bool levelsOf(Topology_t t, unsigned s, Levels& out) {
  const bool odd = s % 2 == 1;
  switch (t) {
    case TOP_16:
    case TOP_32:
    case TOP_48: out = split(2, 1); return true;
    case TOP_64: out = s <= 2 ? split(3, 3) : split(2, 1); return true;
    case TOP_128: out = s <= 4 ? split(3, 3) : split(2, 1); return true;
    case TOP_256:
      if (s < 1 || s > 24) return false;
      if (s <= 8) out = odd ? split(31, 32) : split(32, 31);
      else out = ((s - 9) / 4) % 2 == 0 ? split(21, 1) : split(22, 1);  // 9-12, 17-20 | 13-16, 21-24
      return true;
    case TOP_512:
      if (s < 1 || s > 48) return false;
      if (s <= 16) {
        out = split(31, 31);
        // One position differs from the other seven: switch 1 has 32 at position 4, switch 2 has
        // it at position 3.
        out[odd ? 4 : 3] = 32;
      } else {
        // Switches 17-32 take 21 or 22 and 33-48 take 23 or 24, by parity; b moves on with every
        // second switch. For switch 36, s - 17 is 19, so a is 24; 19 / 2 is 9 and 9 % 4 is 1, so b
        // is 12.
        int a = s - 17 < 16 ? (odd ? 21 : 22) : (odd ? 23 : 24);
        int b = 11 + static_cast<int>(((s - 17) / 2) % 4);
        out = split(a, b);
      }
      return true;
    default: return false;
  }
}

// The highest bit comes first: 0x80000878 gives 10000000000000000000100001111000.
std::string binary32(std::uint32_t v) {
  std::string s(32, '0');
  for (int i = 0; i < 32; ++i)
    if (v & (0x80000000u >> i)) s[static_cast<std::size_t>(i)] = '1';
  return s;
}

}  // namespace

MltGeneration::MltGeneration(Topology_t _topology, RouteLogging* log) : Logged(log), topology(_topology) {}

void MltGeneration::generateMltEntries() {
  routeTrace(loc_id_t(0), "generateMltEntries - entry. topology=%d", static_cast<std::uint64_t>(topology), 4,
             __FILE__, __LINE__, 0x02);
  std::vector<LevelValue> table = entriesOf(topology);
  if (table.empty()) {
    routeTrace(loc_id_t(0), "generateMltEntries - ERROR. Bad topology", 64, __FILE__, __LINE__, 0x01);
    return;
  }
  for (const LevelValue& e : table) mlt_entry.push_back(MltEntry{e.level, e.value});
  routeTrace(loc_id_t(0), "generateMltEntries - return. vector mlt_entry size=%d",
             static_cast<std::uint64_t>(mlt_entry.size()), 4, __FILE__, __LINE__, 0x02);
}

void MltGeneration::getMltEntry(std::uint16_t swt, std::vector<std::uint32_t>& mlt) {
  routeTrace(loc_id_t(0), "getMltEntry - entry: swt=%d", static_cast<std::uint64_t>(swt), 4, __FILE__, __LINE__,
             0x02);
  // Tests the class itself, not mlt_entry, so entries that were never generated do not trigger
  // this error line.
  if (entriesOf(topology).empty()) {
    routeTrace(loc_id_t(0), "getMltEntry - ERROR.Unsupported topology: %d", static_cast<std::uint64_t>(topology),
               64, __FILE__, __LINE__, 0x01);
    return;
  }
  Levels levels{};
  if (!levelsOf(topology, swt, levels)) {
    routeTrace(loc_id_t(0), "getMltEntry - ERROR. Bad switch number: %d", static_cast<std::uint64_t>(swt), 64,
               __FILE__, __LINE__, 0x01);
    return;
  }
  for (int level : levels) {
    for (const MltEntry& e : mlt_entry) {
      // The first match ends the search, so entries appended twice still give one value per
      // position.
      if (e.level == level) {
        mlt.push_back(e.reg_value);
        break;
      }
    }
  }
  routeTrace(loc_id_t(0), "getMltEntry - return. vector mlt size=%d", static_cast<std::uint64_t>(mlt.size()), 4,
             __FILE__, __LINE__, 0x02);
}

void MltGeneration::createBcastRegValue() {
  bcastreg_port0 = 0;
  // Only bit 44 is set; the dump prints it in decimal, as 17592186044416.
  bcastreg_port1 = 0x0000100000000000ULL;
}

int MltGeneration::dumpMltEntries() {
  // Both set-up steps run here, so the dump needs no earlier call.
  generateMltEntries();
  createBcastRegValue();
  const std::string stars(46, '*');
  std::string text = "\nBroadcast Reg. for Adapter port 0 " + std::to_string(bcastreg_port0) + "\n";
  text += "\nBroadcast Reg. for Adapter port 1 " + std::to_string(bcastreg_port1) + "\n";
  text += "\n" + stars + "\n";
  for (const MltEntry& e : mlt_entry) {
    text += "Level: " + std::to_string(e.level) + " Reg Value: " + HexString(e.reg_value) + "\n";
    text += "Level: " + std::to_string(e.level) + " Reg Value: " + binary32(e.reg_value) + "\n";
    text += stars + "\n";
  }
  return WriteTextFile(qel::qelPath("MLTEntries.dump"), text, false);
}
