// The service-processor (CSP) request and reply families: `CSP_MSG` with
// the short record `CSP_PKT`, `CSP2_MSG` with the long record `CSP2_PKT`,
// their leaf classes, the adapter link records `SmaLinkInfo` and
// `SMAlink_t`. The table write, a long request with a short answer, keeps
// a record of its own (`CspAnswer_PKT`, its words out of line) and the long
// family's dump.
//
// Payload records are wire formats: multi-byte data stays big-endian as
// received, and the leaf decodings read it into their own fields in host
// order without touching the payload. A leaf decoding runs after its
// family's and does nothing when the return code is then not 0. It never
// reads past the data the reply carried (header length less the 8 leading
// payload bytes, at most the record): a reply too short for the fields it
// decodes, or a count that names more entries than the payload or the class
// holds, gives return code 9 (`MSG_DECODE_ERR`) and an error line; counted
// lists are then clipped to what fits. Texts the decodings point at always
// end inside the record.
//
// Ownership and threads as for every message (MSG.h). The
// `SCOMRegister_MSG` constructor is called back by an outside library: its
// name and signature stay as they are.
#pragma once

#include <list>
#include <memory>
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

// The head of a CSP record and its first data bytes: what a short answer
// carries (a table write's answer holds the head and the file id).
struct CspAnswer_PKT {
  std::uint8_t funcid = 0x80;
  std::uint8_t nodeid = 0;
  std::uint8_t pad1 = 0;
  std::uint8_t pad2 = 0;
  std::uint8_t status = 0;
  std::uint8_t command = 0;
  std::uint8_t resouce = 0;
  std::uint8_t opcode = 0;
  std::uint8_t b[16] = {};
};
#pragma pack(pop)
static_assert(sizeof(CSP_PKT) == 264);
static_assert(sizeof(CSP2_PKT) == 1408);
static_assert(offsetof(CSP_PKT, b) == 8 && offsetof(CSP2_PKT, b) == 8 && offsetof(CspAnswer_PKT, b) == 8);

// Console facts the reply decodings need but that belong to the program
// linking the messages: whether a header address is this console's (a reply
// to another console's request reaches this one as a broadcast and then
// carries the ids the local request would have held), and the frame-variant
// flag that selects the cage map of location codes. The daemon installs its
// own in its start-up call; without hooks every reply counts as this
// console's and the normal cage map holds. Any thread (atomic pointers).
using CspIsMyIpFn = bool (*)(std::uint32_t ip);
using CspFlagFn = bool (*)();
void setCspReplyHooks(CspIsMyIpFn isMyIp, CspFlagFn kestrinPMU);
bool cspReplyIsMine(std::uint32_t ip);
bool cspKestrinPMU();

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

// What the two families share: the record, its status check and the bounds
// of the data a reply carried. Pkt is CSP_PKT or CSP2_PKT (or, for the
// table write below, CspAnswer_PKT).
template <class Pkt>
class CspFamily : public MSG {
 public:
  Pkt csp;

  // A non-zero status byte gives return code 7.
  void Decode() override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&csp); }
  std::size_t payloadCapacity() const override { return sizeof(csp); }

  // Data bytes the reply carried: header length less 8, at most sizeof b.
  std::size_t dataLength() const;

 protected:
  // Return code 9 and an error line when fewer than `n` data bytes came.
  bool needData(std::size_t n, const char* who);
  // The family's dump, opened by `title`.
  void dumpUnder(std::ostream& os, const char* title) const;
};
extern template class CspFamily<CSP_PKT>;
extern template class CspFamily<CSP2_PKT>;
extern template class CspFamily<CspAnswer_PKT>;

class CSP_MSG : public CspFamily<CSP_PKT> {
 public:
  void dump(std::ostream& os) const override;
};

class CSP2_MSG : public CspFamily<CSP2_PKT> {
 public:
  void dump(std::ostream& os) const override;
};

// The usual pair of overrides of a reply class with its own decoding.
#define CSP_REPLY_OVERRIDES          \
  void Decode() override;            \
  void dump(std::ostream& os) const override

// --- short-payload leaves ---

class GetOrvInfo_MSG : public CSP_MSG {};  // declared; nothing creates it

class GetSmaVpd_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint8_t VPData[256] = {};
};

class GetSmaState_MSG : public CSP_MSG {};
class SetSmaState_MSG : public CSP_MSG {};

class OpenReadTable_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t fileid = 0;
  std::uint32_t filesize = 0;
};

class OpenWriteTable_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t fileid = 0;
  std::uint32_t realoffset = 0;
};

class GetFilesize_MSG : public CSP_MSG {};

class GetSmaErrors_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::list<std::uint32_t> fileids;
};

class CloseTableEntries_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t fileid = 0;
};

class GetCECMTMS_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint8_t mtms[16] = {};
  // Set by the decoding; both point into the payload (machine at b[0],
  // serial at b[9]) and are never freed.
  char* machine = nullptr;
  char* sn = nullptr;
  ~GetCECMTMS_MSG() override;
};

class GetCECLocationCode_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;

  // Cage of location-code number k (its low 8 bits), by frame variant;
  // 255 for a number without a cage.
  static std::uint8_t CageOf(unsigned int k, bool kestrinPMU);
  char* locode = nullptr;
  std::uint8_t cage = 0;
};

class GetEventNote_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t events = 0;
  std::uint32_t handler = 0;
};

class GetFrameNumber_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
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
  CSP_REPLY_OVERRIDES;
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
  CSP_REPLY_OVERRIDES;
  std::uint32_t events = 0;
  std::uint32_t handler = 0;
};

class GetPollFreq_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint16_t freq = 0;
  std::uint8_t timeout = 0;
  std::uint8_t stat = 0;
  char* qelname = nullptr;
};

class GetCECTOD_MSG : public CSP_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t min = 0;
  std::uint8_t sec = 0;
};

class SetIplDelay_MSG : public CSP_MSG {
 public:
  void dump(std::ostream& os) const override;
};
class VerifyLinkData_MSG : public CSP_MSG {};

// --- long-payload leaves ---

class GetSmaLinkInfo_MSG : public CSP2_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t SMApresent = 0;
  std::uint32_t SMAfunctional = 0;
  std::vector<SmaLinkInfo> smainfo;

  // At most this many entries fit in the reply's data bytes.
  static constexpr std::size_t kMaxEntries = (sizeof(CSP2_PKT::b) - 8) / SmaLinkInfo::kWireSize;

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
  CSP_REPLY_OVERRIDES;
  std::uint32_t fileid = 0;
  std::uint32_t realoffset = 0;
  // The data of a decoded reply: points into this message's payload (valid
  // while the message lives), null before decoding or after an error.
  std::uint8_t* dataoffset = nullptr;
  std::uint32_t bytecount = 0;
};

// A table write: a long CSP request (its data after table, offset and count)
// whose answer is short. Its record is `csp` while the payload fits in it;
// a longer one is held out of line, and `csp` then holds its first bytes,
// so the head and status read the same either way. A request's record out
// of line is as long as its payload; an answer's as long as the long CSP
// record. The words are kept while the request may still be sent again
// (until its answer, or its last time-out, arrives) and let go once a
// short answer is in: the answered writes waiting for their task hold only
// their answer. The dump is the long family's.
class WriteTableEntries_MSG : public CspFamily<CspAnswer_PKT> {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint32_t fileid = 0;

  WriteTableEntries_MSG() = default;
  WriteTableEntries_MSG(const WriteTableEntries_MSG& o);
  WriteTableEntries_MSG& operator=(const WriteTableEntries_MSG& o);

  std::uint8_t* payloadBytes() override;
  std::size_t payloadCapacity() const override;
  // The request's data: `n` bytes after the 12 bytes of table, offset and
  // count already in `csp.b`; at most what a long CSP record holds there.
  void setData(const std::uint8_t* data, std::size_t n);
  // The answer replaces the record: a short one goes to `csp` and the
  // record out of line is let go; a long one goes out of line.
  int setAnswer(const void* data, std::size_t len) override;
  // Whether the payload is held out of line.
  bool holdsLongRecord() const { return long_ != nullptr; }

 private:
  // A record out of line of at least `n` bytes, made from the bytes held
  // so far (zeros beyond them) when there is none that long.
  std::uint8_t* longRecord(std::size_t n);
  // `csp` takes the first bytes of the record out of line again.
  void showHead();
  std::unique_ptr<std::uint8_t[]> long_;
  std::size_t longSize_ = 0;
};

class SCOMRegister_MSG : public CSP2_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::vector<MP_Regs_Cmd_t> scomlist;
  SCOMRegister_MSG();

  // Most records of one request: the reply echoes them before the results.
  static constexpr std::size_t kMaxRecords = 21;
};

class GetTraceLog_MSG : public CSP2_MSG {
 public:
  CSP_REPLY_OVERRIDES;
  std::uint16_t size = 0;
};
