// dunmarl: lists the BPC ports, the FRUs of a frame and the DCF versions
// on this console, checks which FRUs of a frame a DCF version would update,
// and installs their microcode (BPCs first, then BPRs, then the rest, the
// BPC in minlic mode meanwhile; a BPC in boot mode is reloaded first and
// the frame follows).
//
// One Dunmarl per run, owned by main: the command-line values, the FRU
// list of 32 records, the output stream. Exit status always 0.
// Single-threaded; a download blocks for minutes.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class HwServrComm;

namespace ucode {
class Dcf;
class DcfFru;
}

namespace dunmarl {

inline constexpr int kMaxFrus = 32;

struct FruInfo {
  int fru_id = 0, fru_type = 0, fru_port = 0, fru_cage = 0, fru_ucode = 0, fru_inst_rc = 0;
};

class Dunmarl {
 public:
  explicit Dunmarl(std::ostream& out) : out_(out) {}

  // The whole run; returns the exit status (0).
  int run(int argc, char** argv);

  void printUsage();
  void printInstallInstructions();
  int listVersions();
  int listVports(HwServrComm& hws);
  int listFrus(HwServrComm& hws, std::uint32_t port);
  std::string retriveBootModeMtms(HwServrComm& hws, std::uint32_t port);

  int canInstall(HwServrComm& hws, std::uint32_t port, std::unique_ptr<ucode::Dcf>& dcf, int version, int& count);
  int installFru(HwServrComm& hws, std::uint32_t port, const ucode::Dcf& dcf, int count);
  int checkMode(HwServrComm& hws);
  int installMode(HwServrComm& hws);
  void printCmd(int version, int type, int id, int cage, std::uint32_t port, bool all);

  FruInfo frus[kMaxFrus];

 private:
  int testReqVport(HwServrComm& hws, std::uint32_t port, bool wholeOrBpc);
  int findReqFruInFrame(HwServrComm& hws, std::uint32_t port, int& cageReq);
  int openDcf(std::unique_ptr<ucode::Dcf>& dcf, int version);
  int retriveFruInfo(HwServrComm& hws, std::uint32_t port, FruInfo& f);
  bool isFruNeedsUpdate(const ucode::DcfFru* rec, const FruInfo& f);
  // The FRUs of a 35 reply into the list (at most kMaxFrus); their count.
  int walkFruList(HwServrComm& hws, std::uint32_t port, const unsigned char* r, unsigned len, bool filter,
                  int id, int type, int cage);
  void setMinlic(HwServrComm& hws, std::uint32_t port);
  void clearMinlic(HwServrComm& hws, std::uint32_t port);
  std::string checkMessage(int rc, int version, bool install, int count);

  std::ostream& out_;
  // Command-line values, -1 until given.
  long long port_ = -1;
  int version_ = -1, type_ = -1, id_ = -1, cage_ = -1;
  bool force_ = false, all_ = false, lp_ = false, lf_ = false, lv_ = false, ld_ = false, d_ = false;
  bool recovered_ = false;    // one BPC recovery per run
  bool bpcRecovery_ = false;  // the last FRU list said the BPC must be reloaded
};

}  // namespace dunmarl
