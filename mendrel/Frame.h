// One frame as mendrel sees it: its BPA's two BPCs (one virtual port per
// side), the FRUs each BPC reports, the frame's installed level and status,
// and the whole-frame install from one DCF version in its fixed order with
// the redundancy stops (BPCs, then the BPA's regulators and MDA, then the
// cage cards group by group), and the install of one FRU type.
//
// Owned by value in UCode's frame map for one command; uses the program's
// one HwServrComm (not owned). Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Fru.h"

class HwServrComm;

namespace ucode {

class DcfFru;

enum EFRAME_BPC : int { EPRIMARY = 0, ESECONDARY = 1 };

inline constexpr std::uint16_t NO_FRAME_NO = 0xFFFF;
inline constexpr std::uint32_t NO_UCODE = 0xFFFFFFFFu;
inline constexpr std::uint32_t SRC_BPC_A = 0x9A665E;
inline constexpr std::uint32_t SRC_BPC_B = 0x9A665F;

enum : int {
  kNoFruInstalledNotRedundant = 1308, kNoFruInstalled = 1309, kPowerNoData = 1312, kPowerFailed = 1320,
  kOneBpa = 1321, kBprNotRedundant = 1322, kMdaBrNotRedundant = 1323, kBpaFruNotRedundant = 1329,
  kSomeNotRedundant = 1361, kSomeSkipped = 1362,
};

struct FruMap {
  std::uint8_t cage_id = 0;
  std::uint8_t fru_id = 0;
  bool operator<(const FruMap& o) const {
    return cage_id != o.cage_id ? cage_id < o.cage_id : fru_id < o.fru_id;
  }
};

// The info-string entry of a FRU: "cage:type" in lower-case hex.
std::string fruEntry(unsigned cage, unsigned type);

class Frame {
 public:
  Frame(std::uint32_t vport, const std::string& mtms, std::uint16_t id, HwServrComm* client);

  int addBpa(std::uint32_t vport);
  int explore();
  std::uint16_t getNumber();
  std::uint16_t getId() const { return frame_id; }
  std::uint32_t getUcodeLevel() const { return frame_ulevel; }
  std::uint32_t getVirtualPort(int side) const { return vport[side]; }
  int getNumFrus() const { return static_cast<int>(frus[0].size() + frus[1].size()); }
  int getNumFrus(int side) const { return static_cast<int>(frus[side].size()); }
  Fru* getFru(int side, unsigned index);
  std::string getInfoFailed() const { return info_failed; }
  std::string getInfoNotRedundant() const { return info_not_redundant; }
  std::string getInfoSkipped() const { return info_skipped; }
  std::string getInfoNeedInst() const { return info_need_inst; }
  const std::string& getMtms() const { return frame_mtms; }
  int getStatus();
  int install(int version, long* faulted_src);
  int installFruType(const DcfFru* rec, int type);

  // The info strings from the FRUs' outcomes; public for the tests.
  void prepareInfoStrings(int* rc);
  std::map<FruMap, Fru>& sideFrus(int side) { return frus[side]; }

 private:
  std::uint8_t getMaxCageId() const;
  int queryPower();
  bool queryMinlicMode();
  int setMinlic(int side);
  int clearMinlic(int side);
  unsigned char* send(int& rc, std::uint32_t port, std::vector<std::uint8_t> cmd);

  HwServrComm* hws;
  std::string frame_mtms;
  std::uint16_t frame_id;
  std::uint32_t frame_ulevel = NO_UCODE;
  std::uint32_t vport[2];
  std::uint32_t src[2] = {0, 0};
  std::uint32_t state[2] = {0, 0};
  bool minlic_mode[2] = {false, false};
  std::map<FruMap, Fru> frus[2];
  std::string info_failed, info_not_redundant, info_skipped, info_need_inst;
};

}  // namespace ucode
