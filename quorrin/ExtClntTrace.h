// The client tool's trace client (`ExtTR_clnt`): every trace line of
// `quorrin` and `ExtClnt` is one trace record with detail level 1
// (TRACE_NOTIFY), trace type 1, the caller's entity, location and port 0,
// component "ORV_Ext", the source file, its revision and line, this
// machine's host name, the current time and the text. Texts are formatted
// into 256 bytes (longer ones are cut). Records are dropped while no trace
// collector listens.
//
// Owner: the program's main, for the whole run. Single-threaded.
#pragma once

#include "TraceLine.h"
#include "Traceit.h"

class ExtClntTrace {
 public:
  ExtClntTrace() = default;
  ExtClntTrace(const ExtClntTrace&) = delete;
  ExtClntTrace& operator=(const ExtClntTrace&) = delete;

  // One trace line of `from.entity`, from the caller's source line, under
  // the file name the caller gives: trace({kEntity, kTraceFile}, "fmt %d", n).
  void trace(qel::TraceFrom from, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  const char* host() const;

 private:
  Traceit ExtTR_clnt;
};
