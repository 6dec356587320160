/*
 * Builds a small VPD database on disk for a test from records filled with fixed sample values. The
 * record builders start from a default record, set its location, its machine identity and a few
 * FRU stanzas through the shared helpers, and stamp it. writeVpdDatabase then puts finished
 * records through vpdDB, keyed by the location inside each record, while QEL_ROOT points at the
 * test's root. Since that variable belongs to the whole process, the call is not for use beside
 * other threads that read the environment.
 */
#include "VpdFiles.h"

#include <cstdlib>
#include <optional>

#include "vpdDB.h"

namespace orvtest {

namespace {
const char kStamp[] = "Sun Dec 27 07:00:00 UTC 2026";
}

loc_id_t vpdLoc(unsigned type, unsigned frame, unsigned cage, unsigned chip) {
  return loc_id_t::make(frame, cage, chip, type);
}

// The parameters put the often varied values first, while fru_stanza takes ec third and sn fifth.
// Both lists are plain strings, so the compiler would accept a swapped pair.
fru_stanza vpdFru(const char* ds, const char* pn, const char* fn, const char* cc, const char* yl, const char* sn,
                  const char* ec) {
  return fru_stanza(ds, pn, ec, fn, sn, cc, yl);
}

chassisVPD switchRecord(unsigned frame, unsigned cage, const mtms& sw) {
  chassisVPD r;
  r.setLocid(vpdLoc(CHASSIS, frame, cage));
  r.setSWmtms(sw);
  r.setSWfru(vpdFru("Switch Planar", "44P1234", "44P1235", "WK30", "P1"));
  r.setDca1(vpdFru("DCA", "44P2000", "44P2001", "WK31", "E1"));
  r.setDca2(vpdFru("DCA", "44P2000", "44P2001", "WK31", "E2"));
  r.setTimestamp(kStamp, 28);
  return r;
}

bpaVPD frameRecord(unsigned frame, const mtms& frameMtms) {
  bpaVPD r;
  r.setLocid(vpdLoc(BPA, frame, 255));
  r.setMtms(frameMtms);
  r.setBpc1(vpdFru("BPC", "11P3000", "11P3001", "WK41", "P1-X4"));
  r.setBpr1(vpdFru("BPR", "11P4000", "11P4001", "WK52", "P1-V1"), 0);
  r.setBpd2(vpdFru("BPD", "11P5000", "11P5001", "WK42", "P2-X1"), 2);
  r.setTimestamp(kStamp, 28);
  return r;
}

smaVPD adapterRecord(unsigned frame, unsigned cage, unsigned chip, const mtms& cec, loc_id_t neighbour) {
  smaVPD r;
  r.setLocid(vpdLoc(SMA, frame, cage, chip));
  r.setSmafru(vpdFru("SMA ADAPTER", "12R3456", "80P1234", "28E7", "P1-H1"));
  r.setCECmtms(cec);
  r.setNeighborid(neighbour);
  r.setTimestamp(kStamp, 28);
  return r;
}

void writeVpdDatabase(const TempRoot& root, const std::vector<chassisVPD>& chassis,
                      const std::vector<bpaVPD>& bpas, const std::vector<smaVPD>& smas) {
  const char* old = std::getenv("QEL_ROOT");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  {
    // The inner block destroys db before QEL_ROOT is put back, so its closing work still sees the
    // test's root.
    vpdDB db;
    for (const chassisVPD& r : chassis) db.putVPD(r.loc_id, &r);
    for (const bpaVPD& r : bpas) db.putVPD(r.loc_id, &r);
    for (const smaVPD& r : smas) db.putVPD(r.loc_id, &r);
  }
  if (saved) ::setenv("QEL_ROOT", saved->c_str(), 1);
  else ::unsetenv("QEL_ROOT");
}

}  // namespace orvtest
