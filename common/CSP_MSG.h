// The service-processor (CSP) request and reply families: `CSP_MSG` with
// the short record `CSP_PKT`, `CSP2_MSG` with the long record `CSP2_PKT`,
// their leaf classes, the adapter link records `SmaLinkInfo` and
// `SMAlink_t`.
//
// Payload records are wire formats: multi-byte data stays big-endian as
// received. The leaf decodings and dumps of the replies build on the family
// versions here. Ownership and threads as for every message (MSG.h). The
// `SCOMRegister_MSG` constructor is called back by an outside library: its
// name and signature stay as they are.
#pragma once

#include <list>
#include <vector>

#include "LocId.h"
#include "MP_Regs_Cmd_t.h"
#include "MSG.h"

#pragma pack(push, 1)
struct CSP_PKT {
  std::uint8_t funcid = 0x80;
  std::uint8_t nodeid = 0;
  std::uint8_t pad1 = 0;
  std::uint8_t pad2 = 0;
  std::uint8_t status = 0;  // reply status, 0 good
  std::uint8_t command = 0;
  std::uint8_t resouce = 0;
  std::uint8_t opcode = 0;
  std::uint8_t b[256] = {};
};

struct CSP2_PKT {
  std::uint8_t funcid = 0x80;
  std::uint8_t nodeid = 0;
  std::uint8_t pad1 = 0;
  std::uint8_t pad2 = 0;
  std::uint8_t status = 0;
  std::uint8_t command = 0;
  std::uint8_t resouce = 0;
  std::uint8_t opcode = 0;
  std::uint8_t b[1400] = {};
};
#pragma pack(pop)
static_assert(sizeof(CSP_PKT) == 264);
static_assert(sizeof(CSP2_PKT) == 1408);
static_assert(offsetof(CSP_PKT, b) == 8 && offsetof(CSP2_PKT, b) == 8);

// One adapter's entry of the link information reply, in host order (72
// bytes big-endian on the wire).
struct SmaLinkInfo {
  std::uint32_t smadevice = 0;
  std::uint32_t chipid = 0;
  std::uint64_t mac0a = 0;
  std::uint64_t mac0b = 0;
  std::uint64_t mac0status = 0;
  std::uint64_t mac1a = 0;
  std::uint64_t mac1b = 0;
  std::uint64_t mac1status = 0;
  std::uint32_t link0status = 0;
  std::uint32_t link1status = 0;
  std::uint32_t physid = 0;
  std::uint32_t pad1 = 0;

  static constexpr unsigned int kWireSize = 72;
  void fromWire(const std::uint8_t* in);  // 72 big-endian bytes
  void toWire(std::uint8_t* out) const;
};
static_assert(sizeof(SmaLinkInfo) == 72);

// One adapter's link record as the adapter bring-up uses it.
struct SMAlink_t {
  std::uint32_t device_num = 0;
  bool link0Timing = false;
  bool link1Timing = false;
  std::uint16_t physicalID_reg = 0;
  loc_id_t SMAloc;
  loc_id_t port0_nbr_loc;
  loc_id_t port1_nbr_loc;
  std::uint8_t port0_link_enable = 0;
  std::uint8_t port0_port_enable = 0;
  std::uint8_t port1_link_enable = 0;
  std::uint8_t port1_port_enable = 0;
  std::uint8_t port0_nbr_port = 0;
  std::uint8_t port1_nbr_port = 0;

  unsigned int getEPid() const { return physicalID_reg & 0x0FFF; }
  unsigned int getNetwork() const { return physicalID_reg >> 12; }
};

class CSP_MSG : public MSG {
 public:
  CSP_PKT csp;

  // A non-zero status byte gives return code 7.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&csp); }
  std::size_t payloadCapacity() const override { return sizeof(csp); }
};

class CSP2_MSG : public MSG {
 public:
  CSP2_PKT csp;

  // A non-zero status byte gives return code 7.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&csp); }
  std::size_t payloadCapacity() const override { return sizeof(csp); }
};

// --- short-payload leaves ---

class GetOrvInfo_MSG : public CSP_MSG {};  // declared; nothing creates it

class GetSmaVpd_MSG : public CSP_MSG {
 public:
  std::uint8_t VPData[256] = {};
};

class GetSmaState_MSG : public CSP_MSG {};
class SetSmaState_MSG : public CSP_MSG {};

class OpenReadTable_MSG : public CSP_MSG {
 public:
  std::uint32_t fileid = 0;
  std::uint32_t filesize = 0;
};

class OpenWriteTable_MSG : public CSP_MSG {
 public:
  std::uint32_t fileid = 0;
  std::uint32_t realoffset = 0;
};

class GetFilesize_MSG : public CSP_MSG {};

class GetSmaErrors_MSG : public CSP_MSG {
 public:
  std::list<std::uint32_t> fileids;
};

class CloseTableEntries_MSG : public CSP_MSG {
 public:
  std::uint32_t fileid = 0;
};

class GetCECMTMS_MSG : public CSP_MSG {
 public:
  std::uint8_t mtms[16] = {};
  char* machine = nullptr;  // set by the decoding; points into mtms
  char* sn = nullptr;
  ~GetCECMTMS_MSG() override;
};

class GetCECLocationCode_MSG : public CSP_MSG {
 public:
  char* locode = nullptr;
  std::uint8_t cage = 0;
};

class GetEventNote_MSG : public CSP_MSG {
 public:
  std::uint32_t events = 0;
  std::uint32_t handler = 0;
};

class GetFrameNumber_MSG : public CSP_MSG {
 public:
  std::uint16_t frame = 0;
};

class SetFrameNumber_MSG : public CSP_MSG {};
class SetLockValue_MSG : public CSP_MSG {};
class ResetSma_MSG : public CSP_MSG {};
class ReceiveServicePacket_MSG : public CSP_MSG {};
class SendServicePacket_MSG : public CSP_MSG {};
class VerifyLink_MSG : public CSP_MSG {};
class CspBeginDownload_MSG : public CSP_MSG {};
class CspEndDownload_MSG : public CSP_MSG {};

class GetCspSysInfo_MSG : public CSP_MSG {
 public:
  std::uint8_t stateInfo = 0;
  std::uint32_t adapter_ready = 0;

  bool adapters_ready() const { return (stateInfo & 0x80) != 0; }
  bool past_download_window() const { return (stateInfo & 0x40) != 0; }
  bool csp_table_access() const { return (stateInfo & 0x20) != 0; }
  // Bit (31 - d) of adapter_ready, d the chip's device number.
  bool isReady(unsigned int chip) const;
};

class MpFatalDump_MSG : public CSP_MSG {};

class OrvGetEvent_MSG : public CSP_MSG {
 public:
  std::uint32_t events = 0;
  std::uint32_t handler = 0;
};

class GetPollFreq_MSG : public CSP_MSG {
 public:
  std::uint16_t freq = 0;
  std::uint8_t timeout = 0;
  std::uint8_t stat = 0;
  char* qelname = nullptr;
};

class GetCECTOD_MSG : public CSP_MSG {
 public:
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t min = 0;
  std::uint8_t sec = 0;
};

class SetIplDelay_MSG : public CSP_MSG {};
class VerifyLinkData_MSG : public CSP_MSG {};

// --- long-payload leaves ---

class GetSmaLinkInfo_MSG : public CSP2_MSG {
 public:
  std::uint32_t SMApresent = 0;
  std::uint32_t SMAfunctional = 0;
  std::vector<SmaLinkInfo> smainfo;

  // Bit (31 - d) of the mask, d the chip's device number.
  bool isPresent(unsigned int chip) const;
  bool isFunctional(unsigned int chip) const;
  // Fills `link` from entry i of smainfo; -1 (and an error line) when there
  // is no entry i, `link` then unchanged.
  int Extract(unsigned int i, SMAlink_t& link) const;
  // Entry i's mac1status; 0 when there is no entry i.
  std::uint64_t Mac1Status(unsigned int i) const;
};

class ReadTableEntries_MSG : public CSP2_MSG {
 public:
  std::uint32_t fileid = 0;
  std::uint32_t realoffset = 0;
  std::uint8_t* dataoffset = nullptr;  // the caller's bytes; not owned
  std::uint32_t bytecount = 0;
};

class WriteTableEntries_MSG : public CSP2_MSG {
 public:
  std::uint32_t fileid = 0;
};

class SCOMRegister_MSG : public CSP2_MSG {
 public:
  std::vector<MP_Regs_Cmd_t> scomlist;
  SCOMRegister_MSG();
};

class GetTraceLog_MSG : public CSP2_MSG {
 public:
  std::uint16_t size = 0;
};
