// The external interface's trace lines: each one trace record for the trace
// collector, with level 1, component "ORV_Ext", the operation's name, this
// source file, the console's host name and the time of day. The text is
// formatted into the interface's one 256-byte buffer, so a longer text is
// cut; the external interface writes nothing else but its two signature
// lines to the daemon log.
//
// One object per server: OrvExt owns it and lends it to its IoWatch,
// ServerSocket and ExtServer. The external-interface thread alone uses it
// (the buffer is not shared with any other thread or library). Sending
// never blocks for long (Traceit drops records while no collector listens).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TraceLine.h"
#include "Traceit.h"

class ExtTrace {
 public:
  static constexpr std::size_t kTextSize = 256;
  ExtTrace();
  ExtTrace(const ExtTrace&) = delete;
  ExtTrace& operator=(const ExtTrace&) = delete;

  // One trace line of operation `from.entity`, written from the caller's
  // source line: trace.line("ExtServer::send", "fmt %d", n).
  void line(qel::TraceFrom from, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // This machine's host name, as every line carries it.
  const char* host() const;

  // `n` bytes as two hexadecimal digits each, a blank after every fourth
  // byte, cut at what fits one trace text.
  static std::string hexLine(const void* data, std::size_t n);

 private:
  Traceit ExtTR_svc;
  char trace_msg[kTextSize];
};
