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

#include "Traceit.h"

class ExtClntTrace {
 public:
  ExtClntTrace() = default;
  ExtClntTrace(const ExtClntTrace&) = delete;
  ExtClntTrace& operator=(const ExtClntTrace&) = delete;

  void trace(const char* entity, const char* file, unsigned int line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));

  const char* host() const;

 private:
  Traceit ExtTR_clnt;
};

// One trace line of the calling source file; `kTraceFile` names it.
#define EXT_TRACE(tracer, entity, ...) (tracer).trace(entity, kTraceFile, __LINE__, __VA_ARGS__)
