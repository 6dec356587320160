// What the CSP request handlers and the control port share about a CEC's
// service processor: the adapter masks, the end of a download window, and
// the CSP asyncs raised from the model's state, with the control-port
// commands that drive them:
//
//   csp FRAME CAGE [ready=0|1] [past=0|1] [access=0|1] [window=open|closed]
//       [refuse=N] [status=S] [strict=0|1]
//                                      set, then show, the CSP's state: one line
//                                      "csp ready R past P access A window W
//                                      refusals N events E handler H orvevents E
//                                      orvhandler H frame F ipldelay D unacked S,...
//                                      acks S:N,..." (acknowledgements received
//                                      per sequence number)
//   cspasync FRAME CAGE ALERT [adapter=A] [prdchip=V] [prdsig=V] [fileid=V]
//            [cspinfo=V] [datasize=V] [tod=V] [smaid=V (raw, over adapter=)]
//       [seq=N] [all]                  send a CSP alert (numbered N, the
//                                      counter following it); answers "seq N";
//                                      adapter A (a chip) goes out as the
//                                      adapter id 0x70 + its SCOM device number
//       [count=N [gap=MS]]             N alerts with consecutive numbers, the
//                                      first at once, the others MS (scaled)
//                                      apart to the registered consoles;
//                                      answers the last number
//   cspasync FRAME CAGE repeat [all]   send the last alert again, unchanged
//                                      (it waits for its acknowledgement again)
//   cspfile FRAME CAGE ID HEX [kind=1|2]
//                                      add an error file (HEX "-": empty) the CSP lists (kind 1
//                                      fatal, 2 non-fatal, the default) and
//                                      serves until a close with flag 0x80
//                                      after its read discards it
//   cspfile FRAME CAGE                 "file ID kind K size N" per file left
//   csp ... autoboot=0|1                a CEC inside its boot window goes on (1) after its
//                                      first window with DOWNLOADEND and IPLREADY, or is held (0)
//   cecboot FRAME CAGE|all [gap=MS]    boot the CEC (or every CEC of the frame; `cecboot all`:
//                                      every CEC): PREDOWNLOAD, SMACONFIGURED, DOWNLOADBEGIN,
//                                      DOWNLOADEND after its window, IPLREADY (CecBoot.h); one
//                                      line "cec F C boot PREDOWNLOAD" per CEC
//   cecboot FRAME CAGE status          "boot STEP", the alert played last ("none" before any)
//   tod                                "ring master F C CHIP id N" (or "ring master
//                                      none [lost N]"), then per present adapter "tod
//                                      F C CHIP role master|backup|slave id N time
//                                      valid|invalid follows M osc 0|1 status V"
//                                      (the adapters' time-of-day ring, TodRing.h)
//   tod FRAME CAGE CHIP [time=valid|invalid] [status=V]
//                                      set one adapter's time and status register
//                                      0x24030, then show its line
//   mpvalid                            "mpvalid N": the present adapters whose
//                                      route and path tables their CEC's MP
//                                      flags table (3) marks valid (a non-zero
//                                      word for the chip from 0x30 and from 0x70)
//   adapter FRAME CAGE CHIP [present=0|1] [functional=0|1]
//                                      fit or pull an adapter, make it work or
//                                      fail; answers "adapter present P
//                                      functional F" (a pulled adapter loses
//                                      its registers and is not functional)
//
// refuse=N makes the next N begin-download requests fail with status S
// (default 17, outside the update window). strict=1 refuses the opens for
// writing of the MP flags, route and path tables (3, 5, 6) outside an open
// download window with status 17. However a window ends (end-download
// request, download-ends alert, its time run out, window=closed), each
// working adapter takes the slices of tables 5 and 6 written while it was
// open into its own tables 0x8005 and 0x8006.
//
// Raising an alert changes the CSP as the event means: 1 (adapters
// configured) sets ready; 5 (download begins) clears past and opens table
// access; 6 (download ends) closes table access and the window; 7 (IPL
// ready) sets past and table access and loads the adapter init table into
// the adapters' registers; 8 (pre-download) restarts the CEC: adapters not
// ready and back to their power-on register values, window closed, no
// table access, tables kept.
//
// Runs on the simulator's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace hwsim {

struct Cec;
class Simulator;

inline constexpr std::uint8_t kCspAsyncEvent = 8;  // the event byte of every CSP alert
inline constexpr std::size_t kCspAttnSize = 44;

// Bit (31 - device number) for each present adapter, or each functional one.
std::uint32_t adapterMask(const Cec& cec, bool functionalOnly);
// Ends the download window (endDownloadWindow) when its time has run out
// (by the clock, or at `now`).
void expireWindow(Cec& cec);
void expireWindow(Cec& cec, std::chrono::steady_clock::time_point now);

struct CspAlert {
  std::uint8_t alert = 0;
  std::optional<unsigned> adapter;  // chip 0-7
  std::uint32_t prdchip = 0;
  std::uint32_t prdsig = 0;
  std::uint32_t fileid = 0;
  std::uint8_t cspinfo = 0;
  std::uint8_t datasize = 0;
  std::optional<std::uint32_t> smaid;  // raw adapter id (a set for CEC-level alerts)
  std::optional<std::uint64_t> tod;    // else the current time
  std::optional<std::uint16_t> seq;  // the sequence number to use; else the next
  bool everyone = false;  // every console, not only the registered ones
  // Sent this long (already scaled) from now, from the timer loop, to the
  // registered consoles; 0: at once.
  std::chrono::milliseconds after{0};
};
// Sends the alert from the CEC's first CSP port that is up; "" or why not.
// The sequence number used is returned in `seq`.
std::string raiseCspAlert(Simulator& sim, Cec& cec, const CspAlert& alert, std::uint16_t& seq);

bool isCspControlCommand(const std::string& word);
// Runs one of the commands above; false with `error` set when refused.
bool runCspControlCommand(Simulator& sim, const std::string& line, std::ostream& out, std::string& error);

}  // namespace hwsim
