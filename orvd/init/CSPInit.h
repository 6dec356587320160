// `CSPInit`: the init task's object for one CEC. Through the CEC's service
// processor (CSP) it learns which adapters exist and how they are cabled,
// opens download windows, reads and writes the CSP's tables (MP flags,
// adapter init table, scratchpad, microcode level), hands adapters that need
// routes to the route task, and follows the CEC's download and IPL asyncs.
// It derives from SMAEvent; its `locid` is the CEC (type SMA, chip 0).
//
// Owner and thread: the init task keeps one per CEC by value in CSPInitList
// and deletes it when its work is done; every member runs on the init
// thread and nothing is locked. The CEC state table and the time-of-day list
// are called through their own locked operations; the device database and
// the endpoint map are safe for any thread.
//
// Two state enumerations: `state` (the bring-up's progress) and
// `cec_state`, the CEC's download and IPL state as this object saw it. The
// latter has its own numbers: CecState::cec_state_t of the CEC state table
// shares the names, not the values, and the two are never compared.
//
// Request tags (user1): 0 the object's own sequences; 1 the information-only
// scratchpad read; 2 the reads of a takeover; 8 the close of a write
// sequence whose completion counts; 0x10 maintenance writes whose replies
// are only traced; 0x21 time-of-day register reads; 0x30 a window for a
// microcode image.
//
// CSPInit.cpp holds construction, states and accessors, link information,
// system information, windows and the route hand-over; CSPInitTables.cpp
// the table sequences and the init table; CSPInitAsyncs.cpp the download
// asyncs, the takeover and the send-enable gathering; CSPInitUcode.cpp the
// adapter microcode image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Cached.h"
#include "InitGlobals.h"
#include "MSS_list.h"
#include "SMAEvent.h"

class CloseTableEntries_MSG;
class CspBeginDownload_MSG;
class CspDownloadBegin_MSG;
class CspDownloadEnd_MSG;
class CspIplReady_MSG;
class GetCspSysInfo_MSG;
class GetSmaLinkInfo_MSG;
class OpenReadTable_MSG;
class OpenWriteTable_MSG;
class ReadTableEntries_MSG;
class SCOMRegister_MSG;
class WriteTableEntries_MSG;
struct SMAlink_t;

// The MP flags record of CSP table 3 (at offset 0x20, 112 bytes): every
// word least significant byte first.
struct MP_Flags {
  std::uint32_t FlagLIDvalid = 0;  // nonzero: the words below are valid
  std::uint32_t RegsLIDvalid = 0;  // nonzero: the adapter init table is valid
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
  std::uint32_t RouteTblEntryValid[8] = {};
  std::uint32_t roomformoreSMAs[8] = {};
  std::uint32_t PathTblEntryValid[8] = {};  // per adapter: its route-currency word

  static constexpr std::uint32_t kOffset = 0x20;
  static constexpr std::uint32_t kWireSize = 112;
  void toWire(std::uint8_t* out) const;
  void fromWire(const std::uint8_t* in);
};
static_assert(sizeof(MP_Flags) == MP_Flags::kWireSize);

class CSPInit : public SMAEvent {
 public:
  enum csp_state_t : std::uint32_t {
    CSP_INIT_IN_PROGRESS = 1,
    CSP_NO_SMAS = 2,
    CSP_INIT_ERRORS = 3,
    CSP_NO_SWITCHLINKS = 4,
    CSP_WAIT_FOR_READY = 5,
    CSP_TRACKING_DOWNLOAD = 6,
    CSP_INIT = 7,
  };
  enum cec_state_t : std::uint32_t {
    UNKNOWN = 0,
    INITIAL = 1,
    SMAS_CONFIGD = 2,
    DOWNLOAD = 3,
    TABLES_LOCKED = 4,
    IPL_READY = 5,
    IPL_DOWNLOAD = 6,
  };
  enum usage_tag_t : std::uint32_t { INIT = 0, UCODE_DOWNLOAD = 1, TOD = 2 };

  struct ckRouteDloadConditions {
    bool RegsLidValid = false;
    bool DloadCkCmplete = false;
    bool TakeoverInProgress = false;
    bool RegsLidWriteInProg = false;
  };
  struct AdapInitTblConditions {
    std::uint32_t CSPstate = 0;
    std::uint32_t CSPCecState = 0;
    bool RegsLidValid = false;
    bool RlidUpdating = false;
  };

  // Results of GetSMALinkInfoResp.
  static constexpr int RC_SMAS_EXIST = 7;
  static constexpr int SUCCESS = 0;
  static constexpr unsigned kNoOsc = 8;  // primary_osc: no adapter chosen

  CSPInit(InitContext& context, loc_id_t loc);
  CSPInit(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);
  CSPInit(const CSPInit&) = default;
  CSPInit& operator=(const CSPInit&) = default;
  ~CSPInit() override;

  // --- states ---
  void changeState(const char* caller, csp_state_t s);
  void changeCecState(const char* caller, cec_state_t s);
  const char* StateStr() const { return StateStr(state); }
  static const char* StateStr(csp_state_t s);
  const char* CecStateStr() const { return CecStateStr(cec_state); }
  static const char* CecStateStr(cec_state_t s);
  csp_state_t getState() const { return state; }
  cec_state_t getCecState() const { return cec_state; }
  usage_tag_t getUsageTag() const { return usage_tag; }
  void changeUsageTag(usage_tag_t t) { usage_tag = t; }
  // True once after the conditions they watch changed (each keeps a copy).
  bool RouteDownLoadCheckFlagsChanged();
  bool AdapterInitTblFlagsChanged();

  // --- slots of SMAEvent ---
  void printACKs() override;
  // The same lines added to `out`.
  void printACKs(InitLogLines& out) const;

  // This CEC's lines of the CEC list's dump after every message: what
  // `make` adds for it (its state line and printACKs), added to `out`.
  // They are made again only when a value they show has changed (the
  // location, both states, the operation count or an expected reply);
  // otherwise the lines made last time are added as they were.
  using ListLines = void (*)(const CSPInit& cec, InitLogLines& out);
  void addListDump(InitLogLines& out, ListLines make) const;
  // CSP_CLOSETBL reply of a table sequence (tags 0, 2, 8). 0.
  int TableCloseResp(CloseTableEntries_MSG* m) override;
  // CSP_BEGINDOWNLOAD reply granting a window (own, code 0 or status 0x12):
  // reads the MP flags and microcode level, or writes a microcode image
  // (tag 0x30).
  void CspBeginDownloadResp(CspBeginDownload_MSG* m) override;
  // CSP_ACCESSSCOMREG reply of the object's SCOM requests (time-of-day
  // reads and role writes): the list rebuilt from what the adapters say;
  // sets TODMasterReWriteFlag or TODMasterNeedsCheckFlag for the init core.
  void SCOMregResp(SCOMRegister_MSG* m) override;

  // --- link and system information, windows, route hand-over ---
  // CSP_GETSMALINKINFO reply (own, code 0): the CEC's adapters into the
  // object and the device database; RC_SMAS_EXIST when an adapter is
  // present and functional, else SUCCESS.
  int GetSMALinkInfoResp(GetSmaLinkInfo_MSG* m);
  void DumpLinkInfoPacket(const char* caller, unsigned record, unsigned chip, const SMAlink_t& link,
                          const GetSmaLinkInfo_MSG* m) const;
  // CSP_GETSYSINFO reply (own, code 0): the CEC's state, its link
  // information, its scratchpad and its window.
  void GetCspSysInfoResp(GetCspSysInfo_MSG* m);
  // Posts QV_SMANEEDSROUTES for the adapters without current routes, or
  // ends the window when none needs them and no one else holds it.
  void SmaNeedRoutes();
  // The time-of-day oscillator adapter: the first (candidate, partner) pair
  // of the ring with the candidate fully timed; 8 when none.
  unsigned selectPrimarySMA() const;
  // Writes MP flags that mark every adapter's tables valid (tag 0x10). 0.
  int setRouteTableFlagsValid();

  // --- table sequences (CSPInitTables.cpp) ---
  int TableOpenReadResp(OpenReadTable_MSG* m);
  int TableReadResp(ReadTableEntries_MSG* m);
  int TableOpenWriteResp(OpenWriteTable_MSG* m);
  int TableWriteResp(WriteTableEntries_MSG* m);
  // One good reply of the init table sequence; after the last, the MP flags
  // are written valid.
  void RegsLidWriteResp();
  // The CEC's whole adapter init table built and written: 0 queued, 18 no
  // storage.
  int createRegsLID();
  // The scratchpad entries from the endpoint map; written when changed. 0.
  int updateCSPscratchpad();
  void printCSPscratchpad() const;
  // Zeroes the MP flags range (tag 0x10).
  void resetCSPtables();

  // --- download asyncs, takeover, send enables (CSPInitAsyncs.cpp) ---
  void SMAConfigured();
  void BeginDownload(CspDownloadBegin_MSG* m);
  void EndDownload(CspDownloadEnd_MSG* m);
  void IPL_Ready(CspIplReady_MSG* m);
  void ReadTakeoverData();
  void gatherSendEnableUpdates();
  // Whether the CEC is short of IPL_READY in the CEC state table; the table
  // is asked again only once its change count moved (the send-enable walk
  // runs after every message).
  bool shortOfIplReady();

  // --- time of day (CSPInitTOD.cpp) ---
  // Each SCOM vector goes to the CEC of the adapter it names; the object
  // waits for its replies only when that is its own CEC.
  // Reads the six time-of-day registers of one adapter (tag 0x21); one
  // more read outstanding in tables.todList.
  void readChipTODregs(unsigned int chip);
  // readChipTODregs for every present adapter, chips 0-7.
  void sendTODreads();
  // Every adapter of the CEC gets the role the list gives it.
  void writeAdapterTODregs();
  // The role writes of one adapter (tag 0); the master's loads the time.
  void writeTODmasterRegs(loc_id_t loc, unsigned char id);
  void writeTODbackupRegs(loc_id_t loc, unsigned char id);
  void writeTODslaveRegs(loc_id_t loc);
  // Judgements of a role write's read-back (from SCOMregResp).
  void TODMasterInitComplete(loc_id_t adapter);
  void TODBackupInitComplete(bool valid, loc_id_t adapter);
  void TODVerifyComplete(bool valid, loc_id_t adapter);

  // --- adapter microcode image (CSPInitUcode.cpp) ---
  // The image file: a 600-byte header, then the 0x20000 bytes of table 8,
  // written in 128 pieces of 1024 bytes.
  static constexpr std::size_t kUcodeHeaderBytes = 600;
  static constexpr std::uint32_t kUcodeTableBytes = 0x20000;
  static constexpr std::uint32_t kUcodePieceBytes = 1024;
  static constexpr int kUcodePieces = static_cast<int>(kUcodeTableBytes / kUcodePieceBytes);
  static constexpr std::size_t kUcodeFileBytes = kUcodeHeaderBytes + kUcodeTableBytes;
  // Loads the image of `level` into `buffer` and asks for a download window
  // tagged 0x30; the write counts start at 0. 0, or -1 with nothing sent and
  // nothing changed when the level is no level name or its image is not a
  // regular file of at least kUcodeFileBytes that reads whole.
  int writeAdapterUcode(const std::string& level);
  // The granted microcode window: table 8 opened for the image and its 128
  // writes sent.
  void writeUcodeImage();
  // After each write reply of the image: once all 128 are in, the close
  // (every write good) and the end of this object's window use.
  void ucodeImageWritten();
  // The close of a complete image: its level is the CEC's, the CEC's
  // records leave the update file.
  void ucodeImageClosed();
  // A refused microcode window: the object is done (CSP_INIT_ERRORS, the
  // CEC IPL-ready), so that it is cleaned away and a later step tries
  // again; the pending level and the record stay.
  void ucodeWindowRefused();

  // --- accessors (per adapter: chip 0-7 first) ---
  bool MP_Regs_LID_Valid() const { return MP_RegsLIDvalid; }
  void setRegsLIDvalid(bool b) { MP_RegsLIDvalid = b; }
  bool isRegsLidWriteInProgress() const { return RegsLidWriteInProgress; }
  void setRegsLidWriteInProgress() { RegsLidWriteInProgress = true; }
  void bumpRegsTableWriteErrors() { ++RegsTableWriteErrors; }
  void bumpOpCount() { ++operationCount; }
  int decOpCount() { return --operationCount; }
  int getOpCount() const { return operationCount; }
  bool downLoadCheckComplete() const { return checkedForRouteDownload; }
  int bumpTakeOverDataCount(std::int32_t n) { return TakeOverDataOutstanding += n; }
  void decTakeOverDataCount() { --TakeOverDataOutstanding; }
  bool isTakeOverDataOutstanding() const { return TakeOverDataOutstanding > 0; }
  void setTakeOverCheck(bool b) { TakeOverCheck = b; }
  bool takeOverInProgress() const { return TakeOverCheck; }
  bool nodePortsEnabled() const { return SendEnablesGathered; }
  std::uint32_t getPendingSendEnables() const { return pendingSendEnables; }
  std::uint32_t decPendingSendEnables() { return --pendingSendEnables; }
  std::uint32_t getPendingRcvrReads() const { return pendingRcvrReads; }
  std::uint32_t decPendingRcvrReads() { return --pendingRcvrReads; }
  bool TODMasterNeedsCheck() const { return TODMasterNeedsCheckFlag; }
  void setTODMasterNeedsCheck(bool b) { TODMasterNeedsCheckFlag = b; }
  bool TODCheckBackups() const { return TODCheckBackupsFlag; }
  void setTODCheckBackups(bool b) { TODCheckBackupsFlag = b; }
  bool TODMasterReWrite() const { return TODMasterReWriteFlag; }
  void setTODMasterReWrite(bool b) { TODMasterReWriteFlag = b; }
  void setAdapterTODregs(bool b) { writeAdapterTOD = b; }
  bool updateAdapterTODregs() const { return writeAdapterTOD; }
  void setAdapterUcodeFlag(bool b) { adapterUcodeDownloading = b; }
  bool getAdapterUcodeFlag() const { return adapterUcodeDownloading; }
  void setRecabled(unsigned c) { Recabled.at(c) = true; }
  bool isRecabled(unsigned c) const { return Recabled.at(c); }
  bool isPort0Timed(unsigned c) const { return SwPortTimed.at(c); }
  void setPort0Timed(unsigned c, bool b) { SwPortTimed.at(c) = b; }
  bool isPort1Timed(unsigned c) const { return OnboardTimed.at(c); }
  std::uint16_t getScratchScn(unsigned c) const { return SMAstate.at(c).scn; }
  std::uint16_t getScratchEpid(unsigned c) const { return SMAstate.at(c).epid; }
  bool isScratchValid(unsigned c) const { return SMAstate.at(c).valid != 0; }
  std::uint16_t getPhysid(unsigned c) const { return physid.at(c); }
  std::uint16_t getNetwork(unsigned c) const { return network.at(c); }
  bool isPresent(unsigned c) const { return c < 8 && (sma_present_mask & (0x8000u >> c)) != 0; }
  bool isFunctional(unsigned c) const { return functional.at(c); }
  bool isEPadded(unsigned c) const { return EPadded.at(c); }
  void setEPadded(unsigned c) { EPadded.at(c) = true; }
  bool isSmaRemoved(unsigned c) const { return SmaRemoved.at(c); }
  void setSmaRemoved(unsigned c, bool b) { SmaRemoved.at(c) = b; }

  std::array<std::uint16_t, 8> physid;
  std::array<bool, 8> OnboardTimed{};
  std::array<bool, 8> SwPortTimed{};
  std::array<std::uint32_t, 8> RouteTableValid{};
  std::array<bool, 8> functional{};
  std::uint16_t sma_present_mask = 0;
  std::array<bool, 8> Recabled{};
  std::array<bool, 8> SmaRemoved{};
  std::array<SMAstate_t, 8> SMAstate;  // per adapter (hides the base's single entry)
  std::array<bool, 8> EPadded{};
  std::array<std::uint16_t, 8> network{};
  csp_state_t state = CSP_INIT_IN_PROGRESS;
  cec_state_t cec_state = UNKNOWN;
  usage_tag_t usage_tag = INIT;
  bool MP_RegsLIDvalid = false;
  bool RegsLidWriteInProgress = false;
  std::int32_t RegsTableWriteErrors = 0;
  std::int32_t operationCount = 0;
  std::int32_t TakeOverDataOutstanding = 0;
  bool TakeOverCheck = false;
  bool checkedForRouteDownload = false;
  ckRouteDloadConditions RouteDloadFlags;
  AdapInitTblConditions AdapInitTblFlags;
  std::uint32_t pendingSendEnables = 0;
  bool SendEnablesGathered = false;
  std::uint32_t pendingRcvrReads = 0;
  bool writeAdapterTOD = false;
  bool adapterUcodeDownloading = false;
  std::int32_t UcodeTableWriteErrors = 0;
  std::int32_t UcodeTableWriteCounts = 0;
  tod_type tod_personality = TOD_SLAVE;
  std::uint32_t primary_osc = kNoOsc;
  std::shared_ptr<std::vector<std::uint8_t>> buffer;  // prepared microcode image, shared by copies
  std::uint32_t TODBackupInitPending = 0;
  std::uint32_t TODVerifyPending = 0;
  bool TODMasterNeedsCheckFlag = false;
  bool TODCheckBackupsFlag = false;
  bool TODMasterReWriteFlag = false;
  bool TODMasterInitPending = false;

 private:
  // What the list dump's lines are made from.
  struct ListDumpKey {
    ListLines make = nullptr;
    std::uint32_t loc = 0;
    csp_state_t state = CSP_INIT_IN_PROGRESS;
    cec_state_t cec = UNKNOWN;
    std::int32_t ops = 0;
    std::uint64_t acks = 0;  // the expected replies' change count
    bool operator==(const ListDumpKey&) const = default;
  };
  mutable tuvo::Cached<InitLogLines, ListDumpKey> listDump_;
  // shortOfIplReady's answer at the CEC state table's change count.
  tuvo::Cached<bool, std::uint64_t> shortOfIplReady_;

  void initAdapterSlots();
  // The CEC's adapter chip c (type SMA, network and plane 0).
  loc_id_t adapterLoc(unsigned c) const;
  // Both states to the enumerator of one name: the object's and the table's.
  void setBothStates(const char* caller, cec_state_t mine);
  // Open, read and close of `table` tagged `tag`, recorded as expected.
  void queueTableRead(std::uint32_t table, std::uint32_t offset, std::uint32_t count, std::uint8_t tag,
                      bool counted);
  // A table sequence that failed settles once no reply is left: the
  // window use goes back.
  void settleFailedSequence(const char* who);
  // A failed open or write of the adapter init table.
  void initTableWriteFailed(const char* who);
  // The MP flags write's open or write answered: at its last reply the
  // window use goes back and routing is handed the adapters.
  void mpFlagsWriteStep();
};
