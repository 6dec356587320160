// pelvane: answers questions about the VPD database (the MTMS of a switch
// chassis, a frame or a CEC; one FRU's part line; location codes; whether
// the CEC VPD changed; the network VPD stanzas) on standard output, the
// outcome in its exit code.
//
// One Pelvane object per run, owned by main: the options of the command
// line, the exit code `prc`, the console list of the network VPD and the
// stream the answers go to. The location codes (LocCode.h) and the text
// rules (Stanza helpers below) are free functions. A database that cannot
// be opened, or a listing command that cannot be started, ends the run
// through PelvaneExit (main turns it into the exit code).
//
// Single-threaded.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "LocId.h"
#include "vpdDB.h"
#include "vpdRecords.h"

namespace pelvane {

// Ends the run with this exit code (no more output).
struct PelvaneExit {
  int code;
};

enum RecordType : int { kCec = 0, kSwitch = 1, kBpa = 2, kNetvpd = 3, kAll = 4, kPhysical = 5 };
enum FruKind : int {
  kDca = 10, kPlanar = 11, kRiser = 12, kAdapter = 13, kBpc = 14, kBpd = 15, kBpr = 16, kIbf = 17, kEpoSw = 18
};

inline constexpr int kSwitchPairs = 2048;

struct bpa_info_t {
  std::uint32_t vport = 0;
  mtms bpamtms;
};

struct zov_info_t {
  unsigned char ip[4] = {};
  mtms zovmtms;
  std::vector<bpa_info_t> bpa;
};

// Text rules: a printable character is 0x20-0x7E.
std::string typeModelText(const mtms& m);        // up to 8, to the first unprintable
std::string serialText(const mtms& m);           // up to 7, likewise
std::string dottedTypeModel(const mtms& m);      // the fifth character as "."
std::string runText(const char* field, std::size_t width);
std::string runNoBlanks(const char* field, std::size_t width);
std::string wholeText(const char* field, std::size_t width);  // to the zero byte, within the field

// The pairs of the switch boards of `network` in the device table listing
// that `command` prints (its argv; default "/opt/qel/bin/quorrin dump -d"
// below the root): `frames` and `cages` of kSwitchPairs entries, each board
// once where its first chip row came, holes (0) between. Throws
// PelvaneExit{4} when the command cannot be started.
int getSwitchList(int network, int frames[kSwitchPairs], int cages[kSwitchPairs],
                  const std::vector<std::string>& command = {});
// The same over the listing's text, for the rows as read.
void switchListOf(const std::string& listing, int network, int frames[kSwitchPairs], int cages[kSwitchPairs]);

class Pelvane {
 public:
  explicit Pelvane(std::ostream& out) : out_(out) {}

  // Options; -1 while not given.
  int type = -1, frame = -1, cage = -1, fruid = -1, partnum = -1, bpanum = -1, mtime = -1, network = -1,
      devtype = -1, chip = -1, port = -1;
  const char* mtmsid = nullptr;
  int prc = 0;
  std::vector<zov_info_t> zov;

  // Reads the command line (getopt); returns false when it has fewer than
  // two arguments (prc is then 2).
  bool parse(int argc, char** argv);
  int usage();
  int processFlags();

  int outputmtms(mtms m, loc_id_t loc);
  int outputpnsn(mtms m, const char* pn, const char* sn, const char* cc);
  int outputfruSW(fru_stanza fru, mtms m);
  void outputfruBPA(fru_stanza fru, mtms m);
  int outputnetvpdSW(chassisVPD sw, bpaVPD bpa);
  int outputnetvpdBPA(bpaVPD bpa);
  int outputCBinfo(mtms m, loc_id_t nbr, int nbrPort, int slot, int end);

  // Fills `zov` from the hardware server; throws the int 3548 (no client)
  // or 3549 (no BPC command object).
  int getzovmtms();

 private:
  int physicalMode();
  int fruByPosition(vpdDB& db, int& rc);
  int fruWithoutPosition(vpdDB& db, int& rc);
  int recordMtms(vpdDB& db, int& rc);
  int cecChange(vpdDB& db, int& rc);
  int networkListing(vpdDB& db, int& rc);
  void partLine(const mtms& m, const fru_stanza& f) { outputpnsn(m, f.pn, f.sn, f.cc); }

  std::ostream& out_;
};

}  // namespace pelvane
