/*
 * Turns a location id into the text of a physical location code, taking the models and serials it
 * needs from the VPD database. createLocCode branches on the id's type and names the enclosure
 * either by type-model and serial or by frame and physical cage. The physical cage comes from
 * cageTranslation, which picks a table by the model of the frame's BPA record. Both open their own
 * database, so a code in frame and cage form has two open at once.
 */
#include "LocCode.h"

#include <cstring>
#include <memory>

#include "Pelvane.h"
#include "vpdDB.h"

namespace pelvane {

// Zero-based and even, so each chip owns two neighbouring slots: chip 4 maps to 14 and is printed
// as C15 for ports 0 and 1, C16 for ports 2 and 3.
const int chip_riser_map[8] = {8, 4, 12, 0, 14, 2, 10, 6};

namespace {

constexpr int kA04Cages[10] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
// Indexed by logical cage; -1 marks one without a physical cage. Logical cage 4 is physical cage
// 6.
constexpr int kA05Cages[32] = {-1, 1,  1,  5, 6,  9, 10, 13, 14, 19, 20, 23, 24, 27, 28, 31,
                               32, 1,  -1, 5, -1, 9, -1, 13, -1, 19, -1, 23, -1, 27, -1, 3};

// The frame's type-model and serial from its BPA record (empty without one).
mtms frameMtms(vpdDB& db, unsigned frame) {
  bpaVPD bpa;
  // Cage 255 selects the frame's own record. The result is not checked, because callers compare
  // the model and an empty one matches no table.
  db.getBPAvpd(frame, 255u, bpa);
  return bpa.frame_mtms;
}

std::unique_ptr<vpdDB> openDb() {
  try {
    return std::make_unique<vpdDB>(1);
  } catch (int) {
    throw PelvaneExit{3};
  }
}

std::string typeModelWhole(const mtms& m) { return wholeText(m.tm, sizeof m.tm - 1); }
std::string serialWhole(const mtms& m) { return wholeText(m.se, sizeof m.se - 1); }

// The type-model whole with its fifth character, when there is one, as ".".
std::string dottedWhole(const mtms& m) {
  std::string t = typeModelWhole(m);
  if (t.size() >= 5) t[4] = '.';
  return t;
}

std::string frameCage(int frame, int cage) {
  int physical = -1;
  cageTranslation(frame, cage, physical);
  return std::to_string(frame) + "." + std::to_string(physical);
}

}  // namespace

std::string riseritoa(int n) { return n >= 1 && n <= 16 ? std::to_string(n) : std::string(); }

int cageTranslation(int frame, int logicalCage, int& physicalcage) {
  physicalcage = -1;
  auto db = openDb();
  mtms m = frameMtms(*db, static_cast<unsigned>(frame));
  // Only the first eight characters decide the model. An unknown model or a cage outside the table
  // leaves -1 while the return is still 0, so callers must look at physicalcage.
  if (std::strncmp(m.tm, "ZX00-A04", 8) == 0) {
    if (logicalCage >= 0 && logicalCage < 10) physicalcage = kA04Cages[logicalCage];
  } else if (std::strncmp(m.tm, "ZX00-A05", 8) == 0) {
    if (logicalCage >= 1 && logicalCage < 32) physicalcage = kA05Cages[logicalCage];
  }
  return 0;
}

std::string createLocCode(loc_id_t loc, int port, int format, bool frameOnly) {
  auto db = openDb();
  const int frame = static_cast<int>(loc.frame());
  const int cage = static_cast<int>(loc.uid());
  const unsigned chip = loc.chip();
  const mtms bpaMtms = frameMtms(*db, loc.frame());
  std::string text;
  switch (loc.type()) {
    case NSB:
    case ISB: {
      if (frame == 0 && cage == 0) return "";
      // Chips 8-15 have no riser slot.
      if (chip >= 8) return "error";
      chassisVPD sw;
      db->getSwitchvpd(loc.frame(), loc.uid(), sw);
      // Chip 1 on port 3 starts at 4, moves to 5 and is printed as "-C6-T2".
      int riser = chip_riser_map[chip];
      int jack = 0;
      switch (port) {
        case 0: jack = 1; break;
        case 1: jack = 2; break;
        case 2: jack = 1; riser += 1; break;
        case 3: jack = 2; riser += 1; break;
        default: break;
      }
      std::string enclosure = format == kFormatMtms ? dottedWhole(sw.sw_mtms) + "." + serialWhole(sw.sw_mtms)
                                                    : frameCage(frame, cage);
      text = "U" + enclosure + "-P1-C" + riseritoa(riser + 1) + "-T" + riseritoa(jack);
      break;
    }
    case SMA: {
      std::list<smaVPD> adapters;
      mtms cec;
      if (db->getSMAvpd(loc.frame(), loc.uid(), 1, adapters) == 0 && !adapters.empty())
        cec = adapters.front().cec_mtms;
      std::string enclosure = format == kFormatMtms ? typeModelWhole(cec) + "." + serialWhole(cec)
                                                    : frameCage(frame, cage);
      std::string h;
      if (chip == 0 || chip == 1 || chip == 4 || chip == 5) h = "1";
      else if (chip == 2 || chip == 3 || chip == 6 || chip == 7) h = "4";
      std::string q;
      // The connector number depends on the frame's model: chip 6 gives "-H4-Q1" in an A04 frame,
      // and chip 0 gives Q3 there but Q1 in an A05 frame.
      if (std::strncmp(bpaMtms.tm, "ZX00-A04", 8) == 0) {
        if (chip == 4 || chip == 6) q = "1";
        else if (chip == 5 || chip == 7) q = "2";
        else if (chip == 0 || chip == 2) q = "3";
        else if (chip == 1 || chip == 3) q = "4";
      } else if (std::strncmp(bpaMtms.tm, "ZX00-A05", 8) == 0) {
        if (chip == 0) q = "1";
        else if (chip == 1) q = "2";
      }
      text = "U" + enclosure + "-P1-H" + h + "-Q" + q;
      break;
    }
    default:
      if (loc.empty()) return "";
      text = frameOnly && port == -1 ? "U" + frameCage(frame, cage) : "error";
      break;
  }
  return text;
}

}  // namespace pelvane
