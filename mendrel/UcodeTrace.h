// The trace lines of the frame microcode classes and programs: one trace
// record per line with the program's component ("Frame_Ucode" for the
// shared classes, "Inst_Ucode" for dunmarl's own lines), the source file
// and line, the host name and the frame MTMS the program set last, a level
// (1 progress, 2 download steps, 0x20 file errors, 0x80 final failures)
// and, where a line carries it, the client's last reply as data.
//
// One process-wide tracer, made on first use; the program sets its host
// name and MTMS. Single-threaded (the programs are).
#pragma once

#include <string>

class HwServrComm;

namespace ucode {

class UcodeTrace {
 public:
  static UcodeTrace& instance();

  void setHost(const std::string& host) { host_ = host; }
  void setMtms(const std::string& mtms) { mtms_ = mtms; }
  const std::string& host() const { return host_; }
  const std::string& mtms() const { return mtms_; }

  void line(const char* component, unsigned level, const char* file, unsigned lineNo, const HwServrComm* reply,
            const char* fmt, ...) __attribute__((format(printf, 7, 8)));

 private:
  UcodeTrace() = default;
  std::string host_ = "failed retriving";
  std::string mtms_;
};

// The canonical name of "localhost", or "failed retriving".
std::string canonicalHostName();

}  // namespace ucode

// A line of the shared classes, with or without the last reply attached.
#define FRAME_TRACE(level, ...) \
  ::ucode::UcodeTrace::instance().line("Frame_Ucode", level, __FILE__, __LINE__, nullptr, __VA_ARGS__)
#define FRAME_TRACE_REPLY(level, client, ...) \
  ::ucode::UcodeTrace::instance().line("Frame_Ucode", level, __FILE__, __LINE__, client, __VA_ARGS__)
