// One field-replaceable unit of a frame's power side (BPC, BPR, MDA, DCA):
// its level, type and port address from the level query, whether it may be
// taken down without losing its redundant partner, the FRU register
// primitives (the 0x78 command forms), the waits, the SDES record and the
// level registers, and the microcode download into its FEPROM
// (downloadUcode, FruDownload.cpp).
//
// Every exchange is a BPC pass-through through the program's one
// HwServrComm (not owned); each step releases the reply before the next
// command. All waits pass through the time scale. Copied by value by its
// callers; single-threaded, a download blocks for minutes.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class HwServrComm;

namespace ucode {

class DcfFru;
class UcodeFile;

inline constexpr std::uint32_t NO_BPC_PORT = 0xFFFFFFFFu;
// The boot-mode MTMS read's trigger answers busy (bit 0x40) while the read
// runs; it is asked again once a second, and still busy after this many
// seconds the read has failed with the busy code.
inline constexpr int kBootModeBusyLimit = 10;

enum EFRU_INSTALL_ORDER : int {
  ENO_DOWNLOAD_NEEDED = 0,
  EDOWNLOAD_CORRUPT = 1,
  EDOWNLOAD_MISMATCH = 2,
  ENOT_REDUNDANT = 3,
  ESKIP_DOWNLOAD = 4,
};

enum : int { SUB_TYPE_BPC = 0, SUB_TYPE_BPR = 1, SUB_TYPE_MDA = 2, SUB_TYPE_DCA = 3, SUB_TYPE_NONE = -1 };

// FRU register command codes; + 0x10 asks for an acknowledged reply.
enum : std::uint8_t {
  CMD_OR = 0x01, CMD_AND = 0x02, CMD_READ = 0x03, CMD_WRITE = 0x04, CMD_READ_OR = 0x05, CMD_READ_EXT = 0x06,
  CMD_WRITE_EXT = 0x07,
  CMD_OR_ACK = 0x11, CMD_AND_ACK = 0x12, CMD_READ_ACK = 0x13, CMD_WRITE_ACK = 0x14, CMD_READ_OR_ACK = 0x15,
  CMD_READ_EXT_ACK = 0x16, CMD_WRITE_EXT_ACK = 0x17,
};

inline constexpr std::uint8_t FEPROM_TYPE_SINGLE = 0x01;
inline constexpr std::uint8_t FEPROM_TYPE_DUAL = 0x02;
inline constexpr std::uint8_t FEPROM_TYPE_DSP = 0x04;

// Result codes of this class and of the download.
enum : int {
  kNoLevel = 1330, kNotRedundant = 1332, kLevelDiffers = 1333, kPgmStuck = 1334, kCopyStuck = 1336,
  kNewLevelWrong = 1337, kSwapLevelWrong = 1338, kCopyLevelWrong = 1339, kNoPayload = 1341, kBadBitCode = 1342,
  kEraseStuck = 1343, kDspSwapStuck = 1344, kDsp81 = 1345, kDsp82 = 1346, kDsp83 = 1347, kDspLevelWrong = 1348,
  kResetSdesStuck = 1349, kDspType = 1354, kDspRecordLong = 1355,
};

// The bytes of a FRU register command (the forms of the 0x78 command).
// The one-bit form: empty when the code is not one of the bit codes.
std::vector<std::uint8_t> registerCommand(std::uint8_t port, std::uint8_t cmd, std::uint32_t addr,
                                          const std::uint8_t* data, std::uint16_t len);
std::vector<std::uint8_t> bitCommand(std::uint8_t port, std::uint8_t cmd, std::uint32_t addr, std::uint8_t mask);
// The first failure or acknowledged event code in an SDES record (count
// byte clamped to the record), and the record with 0xB4 appended for an
// event; 0 for a clean record.
struct SdesVerdict {
  int code = 0;
  bool acknowledge = false;
};
SdesVerdict judgeSdes(std::uint8_t* record, std::size_t len);

class Fru {
 public:
  Fru(unsigned char cage_id, unsigned char fru_id, unsigned long bpa_port, unsigned long bpa_sec_port,
      HwServrComm* client);

  int retriveUcodeLevel();
  int retriveRedundancy();
  int downloadUcode(const DcfFru* rec, long src);
  bool isDownloadNow(int type, int ord);
  bool isDownloadNow(unsigned char cage, unsigned char min_id, unsigned char max_id, int ord) const;

  unsigned char getFruId() const { return fru_id; }
  std::uint32_t getUcodeLevel() const { return ucode_level; }
  unsigned char getCageId() const { return cage_id; }
  unsigned char getFruType() const { return fru_type; }
  unsigned char getFruPortAddr() const { return fru_port_addr; }
  int getSubType() const { return sub_type; }
  long getFaultSrc() const { return fault_src; }
  int getInstallRc() const { return install_rc; }
  void setInstallRc(int rc) { install_rc = rc; }
  int getOrder() const { return order; }
  void installed() { order = ENO_DOWNLOAD_NEEDED; }
  void corrupted() { order = EDOWNLOAD_CORRUPT; }
  void mismatch() { order = EDOWNLOAD_MISMATCH; }
  void notRedundant() { order = ENOT_REDUNDANT; }
  void skip() { order = ESKIP_DOWNLOAD; }
  void forceBootMode() { force_boot_mode = true; }
  bool isForceBootMode() const { return force_boot_mode; }
  void setPeer(unsigned long port) { bpa_sec_port = static_cast<std::uint32_t>(port); }

  // The primitives, public for the frame layer and the tests.
  int bytesToFromRegister(unsigned char cmd, unsigned long addr, unsigned char* data, unsigned short len);
  int bitToRegister(unsigned char cmd, unsigned long addr, unsigned char mask, bool* answer);
  int writeToDspRegister(const unsigned char* data, int len);
  bool waitForBitToClear(unsigned long addr, unsigned char mask, int timeout_ms, int interval_ms);
  int waitForResetAck(int timeout_ms, int interval_ms);
  int waitForSdesAck(int timeout_ms, int interval_ms, unsigned long addr, unsigned short len);
  int checkSDES(unsigned long addr, unsigned long len);
  int testCodeLevel(unsigned long addr, unsigned short level);
  int checkRedundancy();
  static bool isTimeout(timeval start, int ms);
  static long dNow(timeval start);

 private:
  // One pass-through on `port` to `target`; rc and the reply pointer.
  unsigned char* send(int& rc, std::uint32_t port, unsigned char target, const std::vector<std::uint8_t>& cmd);
  void release();
  unsigned replyLength() const;
  void faultRule(int rc);

  int downloadDspW196(const DcfFru* rec, UcodeFile* image);
  int downloadMdaDspFeprom();
  int testFepromSector(const DcfFru* rec, bool first, int packet_id);
  int testMdaFullFunction();
  int finishDualFepromLoad(const DcfFru* rec);
  void clearSectorBuffer(unsigned long reg, unsigned short mask, unsigned long buffer_address);
  int regularInstall(const DcfFru* rec, UcodeFile* image, int retry, bool& readerFailed);

  unsigned char cage_id;
  unsigned char fru_id;
  unsigned char fru_type = 0;
  int sub_type;
  std::uint32_t ucode_level = 0;
  unsigned char fru_port_addr = 0;
  std::uint32_t bpa_port;
  std::uint32_t bpa_sec_port;
  int order = ENO_DOWNLOAD_NEEDED;
  long src = 0;
  long fault_src = 0;
  bool force_boot_mode = false;
  int install_rc = 0;
  HwServrComm* hwsrvr_comm;
  bool minlic_checked_ = false;
};

}  // namespace ucode
