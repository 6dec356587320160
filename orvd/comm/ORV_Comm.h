// The daemon's main object and the start-up steps of its main thread.
//
// One ORV_Comm exists, a local object of main() that lives until main
// returns. It parses the command line, detaches when asked, takes the
// single-instance lock and connects its transport to the hardware server.
// Everything here runs on the main thread before any task thread exists.
//
// The process-wide variables below are plain: they are written on the main
// thread before the task threads start (quitorvd, set from a signal handler
// and read by other threads, is atomic).
#pragma once

#include <sys/time.h>

#include <atomic>
#include <string>

#include "XferLib.h"

extern std::atomic<bool> quitorvd;    // quit request from the quit handler
extern bool resetScratchPads;         // -s: start without the adapters' saved state
extern bool TOD_engineering_change;   // cleared by -e; nothing reads it
extern bool daemonoption;             // -d: detach after parsing
extern int setuptries;                // failed connection attempts so far
extern bool hwserver_up;              // the hardware-server connection is usable
extern timeval startup;               // start time, sent with the registration

class ORV_Comm {
 public:
  // Connection attempts before the daemon gives up, and the wait between two.
  static constexpr int kSetupTries = 3;
  static constexpr int kSetupRetrySeconds = 30;

  ORV_Comm() = default;
  ORV_Comm(const ORV_Comm&) = delete;
  ORV_Comm& operator=(const ORV_Comm&) = delete;

  // Parses the options, detaches when asked, takes the single-instance lock;
  // 0, or -1 when detaching or locking failed. With -v it logs the banner
  // and ends the process with status 0.
  int GetOptions(int argc, char** argv);

  // One connection attempt to the hardware server; 0, or -1.
  int Setup();

  XferLib xfer;  // the main thread's transport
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
