// A CEC's boot as its service processor reports it: the alerts PREDOWNLOAD,
// SMACONFIGURED, DOWNLOADBEGIN, then, once the download window a console
// opened has ended (its end-download or its time ran out) or none was
// opened within the gap, DOWNLOADEND and IPLREADY. Each alert waits for the
// master's acknowledgement of the one before, or for the gap (scaled).
//
// A CEC that starts inside its boot window with autoboot set goes on the
// same way after its first window: DOWNLOADEND, IPLREADY.
//
// The state is part of the CEC's CspState; the simulator's thread steps it
// after every pass of its loop. Not thread safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hwsim {

struct Cec;
class ClusterModel;
class Simulator;

enum class BootStep : std::uint8_t { None, PreDownload, SmaConfigured, DownloadBegin, DownloadEnd, IplReady };
// "none", "PREDOWNLOAD", "SMACONFIGURED", "DOWNLOADBEGIN", "DOWNLOADEND", "IPLREADY".
const char* bootStepName(BootStep s);

inline constexpr unsigned kDefaultBootGapMs = 2000;

struct CecBoot {
  BootStep step = BootStep::None;  // the alert played last
  bool autoboot = false;           // in its boot window at start: goes on after the first window
  bool windowSeen = false;         // a console was granted the window since the boot's download began
  bool awaitingWindow = false;     // DOWNLOADBEGIN acknowledged (or its gap passed)
  std::uint16_t lastSeq = 0;       // the alert played last
  unsigned gapMs = kDefaultBootGapMs;
  std::chrono::steady_clock::time_point due{};  // end of the current gap
};

// Plays PREDOWNLOAD now and starts the boot; "" or why not.
std::string startCecBoot(Simulator& sim, Cec& cec, unsigned gapMs);
// Plays each CEC's next alert whose moment has come.
void stepCecBoots(Simulator& sim);
// The earliest moment a boot waits for (a gap's end or a window's), if any.
std::optional<std::chrono::steady_clock::time_point> nextCecBoot(const ClusterModel& model);

}  // namespace hwsim
