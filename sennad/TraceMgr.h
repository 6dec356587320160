// The trace file: turns each accepted trace record into one text line of
// "/var/qel/log/orvtrace.txt" and rotates the file to "orvtrace.txt.old"
// when it has reached the byte limit.
//
// One object, a local of the collector's writer thread, which alone uses it;
// it takes no lock. The file is opened at construction and stays open; it is
// closed for rotation and at destruction. Lines wait in a buffer only
// between append() and flush(). When the file cannot be opened,
// when a rotation fails half way or when somebody removes or replaces the
// file, the next record opens the file at its path again, so writing resumes
// as soon as the cause is gone; a rename that fails leaves the records going
// into the full file until a later rotation succeeds. Files are created with mode 0644 and never
// through a symbolic link. Every complaint goes to the standard error; a
// complaint that repeats unchanged is written once until writing succeeds.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "trace_rec.h"

namespace sennad {

class TraceMgr {
 public:
  // The trace file of the console (its path passes through the QEL root).
  TraceMgr();
  // A trace file at `path` (already rooted).
  explicit TraceMgr(std::string path);
  ~TraceMgr();
  TraceMgr(const TraceMgr&) = delete;
  TraceMgr& operator=(const TraceMgr&) = delete;

  static constexpr int kDefaultByteLimit = 6000000;

  // The size at which the next records rotate the file. A limit that is not
  // positive would rotate before every record and is ignored.
  void setByteLimit(int limit);
  int byteLimit() const { return byte_limit; }

  // Checks the file (rotating or reopening it when due) and appends the
  // line; on return the line is in the file.
  void writeTrace(qel::trace_rec_t rec);

  // The same for a batch: append() checks and formats each record into a
  // buffer (rotating at exactly the same records as writeTrace would) and
  // flush() writes the buffer with one system call. The file is stat'ed
  // once per batch rather than once per record.
  void append(const qel::trace_rec_t& rec);
  void flush();

  bool isOpen() const { return outfile >= 0; }
  const std::string& path() const { return traceFile; }

  // The text line of one record (with its line end), logged at `logTime`.
  static std::string formatLine(const qel::trace_rec_t& rec, const timeval& logTime);
  // The trace word of the lowest of bits 0-7 that is set; "" when none is.
  static const char* levelWord(std::uint32_t detail_level);
  // The two header lines written at the top of every opening.
  static std::string_view headerText();

 private:
  int openTraceFile(bool atStart, bool withHeader = true);
  int printHeader();
  int checkLog();
  int writeAll(std::string_view text);
  int flushPending();
  void closeFile();
  void complain(const std::string& text);

  std::string traceFile;
  std::string oldTraceFile;
  int byte_limit = kDefaultByteLimit;
  int outfile = -1;  // descriptor of the open trace file, -1 when closed
  std::string pending_;      // lines not yet written; empty while the file is closed
  std::int64_t knownSize_ = 0;  // file size including pending_
  bool wroteClean_ = false;  // a record went in since the last complaint
  dev_t openDev_ = 0;
  ino_t openIno_ = 0;
  std::string lastComplaint_;
};

}  // namespace sennad
