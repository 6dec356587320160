// The reactor and socket library's log "/var/qel/log/ORV_Tuvo.log" as a
// file of the platform's log-file helper, rooted by QEL_ROOT.
//
// tuvo knows no file or environment helper: each program gives it this log
// with useTuvoLog() at the start of main, before its first tuvo call. The
// file is opened at the library's first line (so that QEL_ROOT, read then,
// places it) and is never closed: threads may log until the process ends.
// The file's writes are serialised by tuvo's log lock (TuvoLog.h).
#pragma once

#include <string>

namespace qel {

// Gives tuvo its log file; later calls do nothing more. Main thread, before
// the threads start.
void useTuvoLog();
// Path of the log file, rooted by QEL_ROOT (for tests and tools).
std::string tuvoLogPath();

}  // namespace qel
