// The one-line answers and the keyword stanzas of pelvane.

#include <cstring>

#include "LocCode.h"
#include "Pelvane.h"

namespace pelvane {

namespace {

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7E.
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The first unprintable character, the zero byte included, ends the run, whereas a blank is only
// left out when `blanks` is false: "AB 12" becomes "AB12".
std::string runOf(const char* p, std::size_t width, bool blanks) {
  std::string out;
  for (std::size_t i = 0; i < width && printable(p[i]); ++i)
    if (blanks || p[i] != ' ') out.push_back(p[i]);
  return out;
}

const char* const kFc = "*FC ????????\n";

}  // namespace

std::string typeModelText(const mtms& m) { return runOf(m.tm, 8, true); }
std::string serialText(const mtms& m) { return runOf(m.se, 7, true); }
std::string dottedTypeModel(const mtms& m) {
  std::string t = typeModelText(m);
  if (t.size() >= 5) t[4] = '.';
  return t;
}
std::string runText(const char* field, std::size_t width) { return runOf(field, width, true); }
std::string runNoBlanks(const char* field, std::size_t width) { return runOf(field, width, false); }
// strnlen bounds the read for a field filled to its full width. Unlike runOf, this keeps
// unprintable characters.
std::string wholeText(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

// Frame 0 with cage 0 stands for a record that was not found. The return is 0 in both cases, so
// callers learn of it only through prc, and a loop over several records simply goes on.
int Pelvane::outputmtms(mtms m, loc_id_t loc) {
  if (loc.uid() == 0 && loc.frame() == 0) {
    prc = 1;
    return 0;
  }
  out_ << loc.frame() << " " << loc.uid() << " " << typeModelText(m) << "*" << serialText(m) << "\n";
  return 0;
}

int Pelvane::outputpnsn(mtms m, const char* pn, const char* sn, const char* cc) {
  // One of the two numbers is enough to print the line. The arguments are plain pointers, so the
  // field widths below have to come from fru_stanza itself.
  if (pn[0] == '\0' && sn[0] == '\0') {
    prc = 1;
    return 0;
  }
  // Whole texts, bounded by their fields' widths.
  out_ << typeModelText(m) << "*" << serialText(m) << " " << wholeText(pn, sizeof fru_stanza::pn - 1) << " "
       << wholeText(sn, sizeof fru_stanza::sn - 1) << " " << wholeText(cc, sizeof fru_stanza::cc - 1) << "\n";
  return 0;
}

int Pelvane::outputfruSW(fru_stanza fru, mtms m) {
  // An empty part or FRU number marks an unfilled position. Nothing has been written at this
  // point, and outputnetvpdSW uses the 1 to leave out the cable lines of an empty riser.
  if (fru.pn[0] == '\0' || fru.fn[0] == '\0') return 1;
  const bool qln = std::strcmp(fru.cc, "WK31") == 0;
  out_ << kFc;
  out_ << "*DS " << (qln ? std::string("Dist Conv Asm QLN") : runText(fru.ds, sizeof fru.ds)) << "\n";
  out_ << "*PN " << runNoBlanks(fru.pn, sizeof fru.pn) << "\n";
  out_ << "*EC " << runNoBlanks(fru.ec, sizeof fru.ec) << "\n";
  out_ << "*FN " << runNoBlanks(fru.fn, sizeof fru.fn) << "\n";
  out_ << "*SN " << runNoBlanks(fru.sn, sizeof fru.sn) << "\n";
  // With type-model "ZX00-A04", serial "1234567" and location "P1" this gives "*YL
  // UZX00.A04.1234567-P1".
  out_ << "*YL U" << dottedTypeModel(m) << "." << serialText(m) << "-" << runNoBlanks(fru.yl, sizeof fru.yl) << "\n";
  out_ << "*CC " << runNoBlanks(fru.cc, sizeof fru.cc) << "\n";
  return 0;
}

// The MTMS is ignored because power FRUs are placed under the fixed prefix U1.35, the same one
// outputnetvpdBPA writes for the frame.
void Pelvane::outputfruBPA(fru_stanza fru, mtms) {
  if (fru.pn[0] == '\0' || fru.fn[0] == '\0') return;
  std::string ds = runText(fru.ds, sizeof fru.ds);
  // These three codes get a fixed description; any other code keeps the text of its record.
  if (std::strcmp(fru.cc, "WK41") == 0) ds = "Bulk Pwr Cont 0e";
  else if (std::strcmp(fru.cc, "WK42") == 0) ds = "Bulk Pwr Dist 1e";
  else if (std::strcmp(fru.cc, "WK52") == 0) ds = "Bulk Pwr Reg  2e";
  out_ << kFc;
  out_ << "*DS " << ds << "\n";
  out_ << "*YL U1.35-" << runNoBlanks(fru.yl, sizeof fru.yl) << "\n";
  out_ << "*SN " << runNoBlanks(fru.sn, sizeof fru.sn) << "\n";
  out_ << "*CC " << runNoBlanks(fru.cc, sizeof fru.cc) << "\n";
  out_ << "*FN " << runNoBlanks(fru.fn, sizeof fru.fn) << "\n";
  out_ << "*VK TW4P\n";
}

int Pelvane::outputnetvpdSW(chassisVPD sw, bpaVPD bpa) {
  const mtms& s = sw.sw_mtms;
  const mtms& f = bpa.frame_mtms;
  out_ << kFc;
  out_ << "*DS 4 GB Switch\n";
  out_ << "*YL U" << dottedTypeModel(s) << "." << serialText(s) << "\n";
  out_ << "*SE " << serialText(s) << "\n";
  out_ << "*TM " << typeModelText(s) << "\n";
  out_ << "*MN Varnel\n";
  out_ << "*N2 " << runText(sw.timestamp, sizeof sw.timestamp) << "\n";
  // A console belongs to this switch when one of its BPAs has the MTMS of the switch's frame. Each
  // matching BPA writes a line, and an empty zov writes none.
  for (const zov_info_t& z : zov)
    for (const bpa_info_t& b : z.bpa)
      if (b.bpamtms == f)
        out_ << "*V1 \"" << wholeText(z.zovmtms.tm, 8) << "\" \"" << wholeText(z.zovmtms.se, 7) << "\"\n";
  out_ << "*RD \"" << wholeText(f.tm, 8) << "\" \"" << wholeText(f.se, 7) << "\"\n";
  outputfruSW(sw.sw_fru, s);
  outputfruSW(sw.dca1_fru, s);
  outputfruSW(sw.dca2_fru, s);
  // r is zero-based, while outputCBinfo prints the slot as r + 1. The last argument is the jack, 1
  // or 2, that the neighbour is cabled to.
  for (int r = 0; r < kRiserSlots; ++r) {
    const riser_vpd_t& slot = sw.riser[r];
    if (outputfruSW(slot.riser_fru, s) != 0) continue;
    outputCBinfo(s, slot.nbr1, slot.port1, r, 1);
    outputCBinfo(s, slot.nbr2, slot.port2, r, 2);
  }
  return 0;
}

int Pelvane::outputnetvpdBPA(bpaVPD bpa) {
  const mtms& f = bpa.frame_mtms;
  out_ << kFc;
  out_ << "*VC 5.0\n";
  out_ << "*DS MT/M Serial VPD\n";
  out_ << "*YK BPA\n";
  out_ << "*YL U1.35\n";
  out_ << "*SE " << serialText(f) << "\n";
  out_ << "*TM " << typeModelText(f) << "\n";
  out_ << "*VK TW4P\n";
  // Side 1 is written completely before side 2, each as controller, regulators, then distributors;
  // unfilled positions write nothing.
  outputfruBPA(bpa.bpc1_fru, f);
  for (const fru_stanza& u : bpa.bpr1_fru) outputfruBPA(u, f);
  for (const fru_stanza& u : bpa.bpd1_fru) outputfruBPA(u, f);
  outputfruBPA(bpa.bpc2_fru, f);
  for (const fru_stanza& u : bpa.bpr2_fru) outputfruBPA(u, f);
  for (const fru_stanza& u : bpa.bpd2_fru) outputfruBPA(u, f);
  return 0;
}

// Writes one cable as its two ends. The near end is built from the switch's own MTMS, so slot 4
// and end 2 give "-P1-C5-T2".
int Pelvane::outputCBinfo(mtms m, loc_id_t nbr, int nbrPort, int slot, int end) {
  std::string tm = wholeText(m.tm, 8);
  if (tm.size() >= 5) tm[4] = '.';
  std::string own = "U" + tm + "." + wholeText(m.se, 7) + "-P1-C" + riseritoa(slot + 1) + "-T" + riseritoa(end);
  // Opens a database for every cable and can throw PelvaneExit{3} after part of the stanza is
  // already out. A neighbouring switch chip at frame 0, cage 0 yields an empty text, printed as a
  // pair of quotes.
  std::string far = createLocCode(nbr, nbrPort, kFormatMtms);
  out_ << "*CB \"" << own << "\" \"" << far << "\"\n";
  return 0;
}

}  // namespace pelvane
