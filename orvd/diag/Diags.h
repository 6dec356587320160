// The link diagnostics' procedures: the switch-port primitives (diagnostic
// state, link-sync reset, extended data, test-result entries), the
// self-test, error-capture and link-sync checks, the riser and neighbour
// probes, the link verify test with its three phases, the port, LED and
// diagnostic-file utilities, and the entry points of the wrap, adapter wrap
// and line continuity tests.
//
// Every hardware step goes through the task's DiagLink: it sends one
// request and takes that request's reply (DiagLink.h says what happens to
// anything else). A step that cannot send or is not answered reports the
// codes of DiagTables.h; on a backup console no JTAG step is sent: a read
// gives 8, a write 9, setDiagState -1.
//
// One object per diagnostics thread: Diags_Task::svc builds it over the
// task's DiagLink and DiagTrace and hands it to the request loop; that
// thread alone uses it. What a test keeps between its phases (the saved
// link statuses) and the two diagnostic files are members. The device
// database handle `devDB` reaches the process-wide tables (their own lock).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "DiagTrace.h"
#include "FRU_loc_id_t.h"
#include "LocId.h"

class DiagLink;
class PktLib;
struct tqx_register_t;

class Diags {
 public:
  using status_t = DeviceDB::status_t;

  // Event ids and labels of the test-result entries.
  static constexpr std::uint16_t kLvRiser = 0xF102, kLvFailure = 0xF103;
  static constexpr char kLabelSelfTest[] = "Self Test   ";
  static constexpr char kLabelLinkVerify[] = "Link Verify";
  static constexpr char kElaData[] =
      "refcodeExt_endptDevs=N/A refcodeExt_riserDevs=N/A serviceClass=S snapQVList=N/A";
  static constexpr char kWrapData[] = "Res Class:S\nResource Name:SRC";
  // Diagnostic files and their size limit.
  static constexpr char kTraceFile[] = "/var/qel/log/ORV_Diag.log";
  static constexpr char kSummaryFile[] = "/var/qel/log/DiagSummary.log";
  static constexpr long kFileLimit = 200000;

  Diags(DiagLink& link, DiagTrace& tr);
  ~Diags();
  Diags(const Diags&) = delete;
  Diags& operator=(const Diags&) = delete;

  // Riser slot and riser port of a chip port (DiagTables.h).
  static void mapChipPortToJack(int chip, int port, int& slot, int& riserPort);
  // One diagnostic request of type 233 (primeLC) or 232 (primeLV) for
  // chip 7 port 4 of frame 0 uid 1, put on DIAGS_MSGQ; ReQueueMsg's result.
  static int primeLC(PktLib& pkt);
  static int primeLV(PktLib& pkt);

  // --- Primitives (Diags.cpp) ---
  // R_DIAGSTAT of the chip = the port under diagnosis: 0, -1 not sent, 7 not answered.
  int setDiagState(loc_id_t& loc, int port);
  // R_DIAGSTAT = 0: 0, 9 not sent, 7 not answered.
  int resetDiagState(loc_id_t& loc, int port);
  // 0x02 read, the reset writes to 0x40-0x42, then 0x03 and 0x05 read and
  // their set bits traced: 0, 7, 8 or 9.
  int resetLinkSync(loc_id_t& loc, int port);
  // The 70-byte extended data block of the chip (zero-filled first, so a
  // failed read leaves zeros): 0, 7 or 8.
  int getExtSoftwareData(loc_id_t& loc, int port, unsigned char* block);
  // One test-result entry: the extended data of `loc`/`port`, then the
  // entry with `fru`'s reference code; an exception of the log is dropped.
  void logTestResult(loc_id_t& loc, int port, std::uint16_t eventId, const char* label, const char* descr,
                     const FRU_loc_id_t& fru);

  // --- Checks (DiagsChecks.cpp) ---
  // 0 good self-test signature, -1 bad, 7 not answered, 8 not read.
  int checkBIST(loc_id_t& loc);
  // 0 no error bit, -1 error bits set, 7 not answered, 8 not read.
  int checkFECR(loc_id_t& loc);
  // 0 in order, 11 link-sync failure, 21 link enable off, 7 not answered,
  // 8 not read (a register unreadable included).
  int testLinkSync(loc_id_t& loc, int port);

  // --- Probes (DiagsProbes.cpp) ---
  // 0 a riser, 22 a wrap card, 10 no card or the query failed.
  int queryRiserType(loc_id_t& loc, int port);
  // 0 the riser's signature is good, else 10.
  int readRiserBIST(loc_id_t& loc, int port);
  // 0 the riser kind was read and traced; 7 not answered; 8 not read.
  int testRiserSeating(loc_id_t& loc, int port);
  // 0 a wrap plug (neigh = loc), an adapter or a switch neighbour that names
  // this chip back; -1 a switch neighbour that does not; 7; 8.
  int getNeighLocId(loc_id_t& loc, int port, loc_id_t& neigh, int neighPort);

  // --- Link verify (LinkVerify.cpp) ---
  int linkVerifyTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  int linkVerifyInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  int linkVerifyExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  int linkVerifyCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);

  // --- Line continuity (LineContinuity.cpp) ---
  // Init, execution, then the cleanup that always runs: the init phase's
  // code when it failed, else the execution phase's.
  int lineContinTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  // Both ends saved (device and every port), then marked: 0 or 19.
  int lineContinInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  // Riser, error capture and self-test checks, then the switch-to-switch
  // run or the adapter's verify-link-data, then link sync: 0, 7, 8, 21,
  // 23, 24, 27.
  int lineContinExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  // Every saved status back past a failure: 0, or the first failing 19.
  int lineContinCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  // The pattern run between two switch-chip ports: 0, 23, 7, 8, 9, -1.
  // Once an enabling write went out, both disabling lists follow.
  int runLineContinuity(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2);
  // The verify-link-data route of a switch-to-adapter link: the switch
  // port, 0xF0, five zeros, the adapter port.
  static void lineRoute(int switchPort, int adapterPort, std::uint8_t (&route)[8]);

  // --- Wrap test (WrapTest.cpp) ---
  // The execution phase with its trace line: 0 or 25.
  int wrapTest(loc_id_t& loc, int port);
  // Start: diagnostic state, broadcast saved (switch chips), database
  // marks: 0, 8 (chip or port out of range), 19 (no third side; a step
  // refused), 20.
  int wrapTestInitPhase(loc_id_t& loc, int port);
  // Riser, error capture, self-test and the chip's port self-test: 0 or 25.
  int wrapTestExecPhase(loc_id_t& loc, int port);
  // Cancel: every saved side restored as far as it can be; the first
  // failing code (28 plug still in, 7, 8, 19, -1), else 0.
  int wrapTestCleanupPhase(loc_id_t& loc, int port);
  // The port down and up again (0x1f, 0x20): 0, 7, 8, 9. Once the first
  // write went out, the port is brought up again whatever fails later.
  int resetChipPort(loc_id_t& loc, int port);
  // Saves the chip's 0x44 and 0x92 in a side and turns its broadcast off:
  // 0, 7, 8, 9; 19 when both sides hold other chips. A chip already saved
  // only gains the port.
  int disableBroadcast(loc_id_t& loc, int port);
  // Writes the chip's side back and checks 0x92: 0, 7, 8, 9, 25.
  int enableBroadcast(loc_id_t& loc, int port);
  // The port self-test through a wrap plug: 0, 25 errors captured, 26 no
  // plug, 7, 8, 9. Once the start list went out, the stop list follows.
  int wrapTestFromChip(loc_id_t& loc, int port);

  // --- Adapter wrap (AdapterWrap.cpp) ---
  // The adapter's own link test through its service processor: 0, 7, 8
  // (port not 0 or 1, or not sent), 25.
  int wrapTestFromAdapter(loc_id_t& loc, int port);
  // The adapter result table `fileid` read and traced: 0, 99 exiting, -1.
  int getSMAfile(loc_id_t& loc, int port, unsigned int fileid);
  // Closes table `fileid` (0xE0000000-0xE0000007 only): 0, -1, 99.
  int closeTable(loc_id_t& loc, int port, unsigned int fileid);

  // --- Utilities (DiagUtilities.cpp) ---
  // Link enable on and full disable off for the port (write not awaited):
  // 0, 7, 8.
  int enablePort(loc_id_t& loc, int port);
  // The opposite, the write awaited: 0, 7, 8, 9.
  int disablePort(loc_id_t& loc, int port);
  // The cage LED on (1) / off (0), master only: 0, -1, 7.
  int flashLED(loc_id_t& loc, int port);
  int stopFlashLED(loc_id_t& loc, int port);
  static std::string getEntityID() { return "123-1234#1234"; }
  static std::string application_name() { return "ORV_Diag"; }
  static std::string get_zov_name();
  static std::uint64_t getSwitchTOD() { return 0x1234567890ull; }
  static std::uint64_t getBPATimeStamp() { return 0x1234567890ull; }
  static int retrieveVPD(loc_id_t&) { return 0; }
  // The trace and summary files, rotated to ".old" at kFileLimit: 0 or -1.
  int openDiagTrFile();
  int trimDiagTrFile();
  int openSummaryFile();
  int trimSummaryFile();
  void traceIt(const std::string& text);
  void summarizeIt(const std::string& text);

  // Whether an end is a switch chip (NSB or ISB) or an adapter (SMA).
  static bool isSwitchEnd(const loc_id_t& l) { return l.type() == 0 || l.type() == 2; }
  static bool isAdapterEnd(const loc_id_t& l) { return l.type() == 1; }
  // Whether a neighbour location names something (an adapter's type alone
  // does not).
  static bool present(const loc_id_t& l);
  // The FRU location of a switch-chip end's riser.
  static FRU_loc_id_t switchFru(const loc_id_t& l, int port);

 private:
  int ledState(loc_id_t& loc, std::uint8_t state);
  int portEnables(loc_id_t& loc, int port, bool enable);
  // Rotation at the limit, then the file open (append / new).
  int trimFile(const char* path, std::FILE*& stream, const char* what);

  // A chip under a wrap: its saved broadcast registers and the ports
  // started on it, each with the link status it had.
  struct WrapPort {
    int port;
    status_t status{};
    bool known = false;  // status read by its first start
  };
  struct WrapSide {
    bool saved = false;
    loc_id_t loc;
    std::uint32_t reg44 = 0, reg92 = 0;
    std::vector<WrapPort> ports;
  };
  // The side that holds `loc`'s chip, or null.
  WrapSide* sideOf(const loc_id_t& loc);
  // Reads 0x44 and 0x92: 0, 7, 8.
  int readBroadcast(loc_id_t& loc, int port, const char* fn, std::uint32_t& r44, std::uint32_t& r92);
  // A write whose reply came back failed (code `rc`): its line, and 8.
  int writeFailed(const DiagTrace::Origin& o, const char* fn, loc_id_t& loc, int port, int rc);
  // The wrap test's register read and write for the step `fn` (its trace
  // origin), with the lines of a step that failed: 0 once answered; the
  // read 8 (not built) or 7 (the exit came instead of the reply), its lines
  // naming `fn`; the write 9 (not built: the line `failure` names), 7 (the
  // exit came) or 8 (its reply came back failed).
  enum class WriteFailure { PortReset, PortResetCodeOnNextLine, SelfTestEnable };
  int wrapRead(const char* fn, loc_id_t& loc, int port, unsigned chip, const std::vector<std::uint32_t>& addrs,
               std::vector<std::uint32_t>& v, bool& ok);
  int wrapWrite(const char* fn, loc_id_t& loc, int port, const std::vector<tqx_register_t>& regs,
                WriteFailure failure = WriteFailure::PortReset);
  // wrapTestFromChip's steps after the port's resets: the plug check and
  // the self-test through it.
  int portSelfTest(loc_id_t& loc, int port);
  // One side's ports restored (plug check, link-sync reset, status), then,
  // once none is left, its registers and marks: the first failing code.
  int cleanupSide(WrapSide& side, loc_id_t& loc);

  DiagLink& link;
  DiagTrace& tr;
  DeviceDB devDB;
  WrapSide sides[2];
  // Adapter ports started for a wrap, with their statuses.
  struct AdapterWrap {
    loc_id_t loc;
    WrapPort wp;
  };
  std::vector<AdapterWrap> adapterWraps;
  // Link verify's saved statuses, from its init to its cleanup phase.
  status_t port1Status{};
  status_t port2Status{};
  // Line continuity's saved statuses of one end: its device and ports.
  struct LineEnd {
    status_t device{};
    status_t ports[8]{};
  };
  LineEnd lineSaved[2];
  // The adapter steps of a switch-to-adapter link: 0, 7, 8, 23.
  int lineAdapterSteps(loc_id_t& sma, int smaPort, loc_id_t& sw, int swPort, const FRU_loc_id_t& side1Fru);
  std::FILE* DIAGTFP = nullptr;
  std::FILE* DIAGSFP = nullptr;
};
