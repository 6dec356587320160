// The daemon's main object and the work of its main thread: the start-up
// steps (options, lock, connection, discovery of the virtual ports and the
// registration with the hardware server), the thread start, the output loop
// that sends every request the tasks release, and the shutdown.
//
// One ORV_Comm exists, a local object of main() that lives until main
// returns; all its operations run on the main thread. Until ThreadStartup
// it is the only thread, and discovery drives the transport itself, one
// synchronous request at a time. hwconfig and hwtbl are class-wide: hwconfig
// is written by discovery and read by the shutdown; hwtbl belongs to the main
// thread during discovery and to the communication thread afterwards.
//
// The process-wide variables below are plain except two: quitorvd, set by
// the quit handler and read by other threads, and hwserver_up, cleared by
// the input thread when the link breaks and read by the main thread, are
// atomic.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HardwareTbl.h"
#include "LocId.h"
#include "ORV_Task.h"
#include "XferLib.h"

class MSG;
class PktLib;

extern std::atomic<bool> quitorvd;    // quit request from the quit handler
extern bool resetScratchPads;         // -s: start without the adapters' saved state
extern bool TOD_engineering_change;   // cleared by -e; nothing reads it
extern bool daemonoption;             // -d: detach after parsing
extern int setuptries;                // failed connection attempts so far
extern std::atomic<bool> hwserver_up;  // the hardware-server connection is usable
extern timeval startup;               // start time, sent with the registration

// What made the daemon shut down, when it was a failure (the first one
// noted wins); the shutdown names it in an error line.
enum class ShutdownCause : int {
  None = 0,
  LostHwServer,  // the input thread lost the hardware-server connection
  ThreadStart,   // a task thread could not be started
  OutputLoop,    // the output loop failed to wait for or send a request
};

// Action of SIGINT and SIGQUIT: sets quitorvd and nothing else, since a
// signal handler may not take the log lock. Other signals are ignored.
void quit_handler(int signo);

// Whether a quit was asked for; the first caller that sees it logs
// "ORV_Comm: Quit handler called" for the handler.
bool quitRequested();

class ORV_Comm {
 public:
  // Connection attempts before the daemon gives up, and the wait between two.
  static constexpr int kSetupTries = 3;
  static constexpr int kSetupRetrySeconds = 30;

  // Drives the transport handed (the daemon's, made at start-up).
  explicit ORV_Comm(Transport& transport) : xfer(transport) {}
  ORV_Comm(const ORV_Comm&) = delete;
  ORV_Comm& operator=(const ORV_Comm&) = delete;

  // Parses the options, detaches when asked, takes the single-instance lock;
  // 0, or -1 when detaching or locking failed. With -v it logs the banner
  // and ends the process with status 0.
  int GetOptions(int argc, char** argv);

  // One connection attempt to the hardware server; 0, or -1.
  int Setup();

  // Start-up discovery: the BPA and CSP virtual ports, recorded in the
  // port and hardware tables and in hwconfig, then "/var/qel/log/orvhw.cfg"
  // rewritten; 0, or -1 when a side failed as a whole.
  int VPortMapping();
  // Registers with the hardware server and decides master or backup from
  // the returned list; 0, or -1.
  int Register();
  // Starts the threads of `tasks` in their order (with -c the communication
  // layer only); 0, or -1 at the first failed start.
  int ThreadStartup(const ORV_TaskSet& tasks);
  // Sends the requests of OUTPUT_MSGQ until the exit message: 0, or -1 on
  // a queue or send failure.
  int OutputProcess();
  // Tells every task to exit, waits 5 s, de-registers from the service
  // processors when this console is the only one registered, closes the
  // connection and writes the transfer statistics. Always 0.
  int Shutdown();
  // Clears this console's async registration on every CSP found at start,
  // one CSP at a time, each sent ahead of whatever a task still queued
  // (which is dropped).
  void CspDeregister();

  // The two sides of discovery; 0, or -1 when the enumeration or a step
  // that stops the whole side failed.
  int querybpa();
  int querycsp();

  // BPA side: the bulk power controller's code level ("%9X"; 0, or -1 with
  // `level` unchanged), the frame's FRU inventory (0 when the list was
  // answered), its evaluation, one FRU's type (0 on any failure; `level`
  // set only from a good answer) and whether a FRU is announced.
  int getbpalevel(unsigned int frame, std::string& level);
  int queryfru(unsigned int frame);
  void getfrudata(MSG* answer);
  unsigned char getfrutype(unsigned int frame, unsigned int cage, unsigned char fru,
                           unsigned int* level);
  static bool initneedsfru(unsigned char fru, unsigned char type);

  // CSP side: the name-and-date text (-1 with "CSP-level"), the adapters
  // into the record's devices (-1 when no answer came) and the register set.
  int getcsplevel(unsigned int frame, unsigned short cage, std::string& level);
  int querysma(unsigned int frame, unsigned short cage);
  void getcspregister(unsigned int frame, unsigned short cage, csp_register& reg);

  // The 32-bit port numbers of an enumeration answer, in order.
  static void portList(MSG* answer, std::list<std::uint32_t>& out);
  // The enumeration step of what `pkt` built: its answer's ports into
  // `out`; 0, or -1 when the step or the answer failed (`out` unchanged).
  int enumPorts(PktLib& pkt, bool transaction, std::uint8_t type, std::list<std::uint32_t>& out);

  // The generated test scripts in the working directory: "orvtest." and
  // the host name, and the default "orvtest.in"; written from hwconfig.
  static void DumpHostScript();
  static void DumpDefaultScript();
  // Their texts, for the writers and for tests.
  static std::string HostScriptText(const std::list<vport_info>& hw, const std::string& host);
  static std::string DefaultScriptText(const std::list<vport_info>& hw, const std::string& host);

  // The state dump "/var/qel/log/ORV_Comm.dump": the queues, the port and
  // target tables of `link` and the process-wide state, formatted under
  // their locks (the transfer lock first, the global log lock innermost)
  // and written after they are released. Any thread; 0, or -1 when the
  // file could not be written.
  static int WriteStateDump(Transport& link);
  static std::string StateDumpText(Transport& link);

  // Announcements of start-up findings to the init task (INIT_MSGQ).
  // The FRU list of one BPA port of the frame, to the init task.
  void newfrulist(unsigned int frame, std::vector<fru_info>& list, std::uint32_t vport);
  void newssp(unsigned int frame, unsigned int cage);
  void newcsp(unsigned int frame, unsigned int cage);

  // The synchronous request step of start-up: releases what `pkt` built (as
  // a plain request or a one-member transaction), sends it and reads frames
  // on this thread until its answer, then takes the answer of type `type`
  // off COMM_MSGQ. 0 with `answer` (the caller deletes it); kStepLinkFailed
  // when a quit was pending (with `quitFails`; nothing is then sent) or
  // sending or receiving failed; kStepNoAnswer when the answer could not
  // be taken.
  static constexpr int kStepLinkFailed = -1;
  static constexpr int kStepNoAnswer = -2;
  int RequestStep(PktLib& pkt, bool transaction, std::uint8_t type, MSG*& answer,
                  bool quitFails = true);
  // Its second half: takes this console's answer of type `type` off
  // COMM_MSGQ, dropping anything else found there; 0 with `answer`, or
  // kStepNoAnswer.
  int TakeAnswer(PktLib& pkt, std::uint8_t type, MSG*& answer);

  // Records the first failure that leads to the shutdown.
  static void NoteShutdownCause(ShutdownCause cause);
  static ShutdownCause GetShutdownCause();

  Transport& link() { return xfer.transport(); }
  XferLib xfer;  // the main thread's transport object
  std::list<std::uint32_t> bpalst;  // BPA ports of the last enumeration
  std::list<std::uint32_t> csplst;  // CSP ports of the last enumeration
  std::set<loc_id_t> sspset;        // switch-board cages of one frame
  vport_info vport_data;            // port record under construction
  // Frames and CECs (frame, cage) already announced to the init task, kept
  // apart from the hardware table: a port that stopped part-way is
  // recorded there but announced nothing, so a later port still does.
  std::set<unsigned int> announcedFrames;
  std::set<std::pair<unsigned int, unsigned int>> announcedCecs;

  static std::list<vport_info> hwconfig;  // the ports found at start
  static HardwareTbl hwtbl;                // the hardware table

 private:
  // Deletes the requests still waiting or in flight once the tasks were
  // told to exit (a busy one may still be queueing), but the exit messages
  // and those of queue `keepQueue` (the shutdown's own), which stay at the
  // head of their queue, so that they go out first and alone.
  void dropLeftRequests(int keepQueue = -1);
};

// Takes the exclusive lock on "/var/qel/log/orvlock.lck" and writes this
// process's id into it; 0, or -1 when another daemon holds it.
int orv_exclusive();

// Every word of the command line followed by one blank.
std::string commandLineText(int argc, char** argv);

// "orvd - development release build date <date> <time> startup options "
// followed by the command-line text.
std::string bannerLine(int argc, char** argv);

// Records a daemon-core system event with one text field; an event log that
// throws is reported in the daemon log and the daemon goes on.
void logSystemEvent(unsigned short event, const std::string& text);
