/*
 * Formats trace records as text lines and appends them to a log file that is renamed to ".old"
 * once it reaches the byte limit. append() has checkLog() reopen or rotate the file when needed,
 * then adds the line to pending_; flush() writes that buffer out. knownSize_ counts the bytes in
 * the file plus those pending, so the limit can be tested without a stat for each record. Nothing
 * here takes a lock, so one object must not be used by two threads at once.
 */
#include "TraceMgr.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "QelEnv.h"

namespace sennad {

namespace {

constexpr mode_t kFileMode = 0644;
// O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail when
// the path itself is a symbolic link.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

// The record travels in little-endian order whatever the host.
std::uint32_t le32(std::uint32_t v) { return le32toh(v); }
std::uint64_t le64(std::uint64_t v) { return le64toh(v); }

// A fixed text field up to its first NUL, never beyond its width.
template <std::size_t N>
std::string_view text(const char (&field)[N]) {
  return std::string_view(field, ::strnlen(field, N));
}

std::string errText(int err) { return std::to_string(err) + " - " + std::strerror(err); }

}  // namespace

TraceMgr::TraceMgr() : TraceMgr(qel::qelPath("/var/qel/log/orvtrace.txt")) {}

// oldTraceFile is built from traceFile, so traceFile must be declared first in the class.
TraceMgr::TraceMgr(std::string path) : traceFile(std::move(path)), oldTraceFile(traceFile + ".old") {
  openTraceFile(true);
}

TraceMgr::~TraceMgr() { closeFile(); }

void TraceMgr::setByteLimit(int limit) {
  // A limit of zero or less would rotate before every record; the previous one stays in force.
  if (limit > 0) byte_limit = limit;
}

// The lowest set bit names the level: 0x0A has bits 1 and 3 and gives "status_report". With none
// of the low eight bits set the word is empty.
const char* TraceMgr::levelWord(std::uint32_t detail_level) {
  static const char* const words[8] = {"trace_notify", "status_report", "comments",     "warning",
                                       "user_error",   "config_error",  "software_error", "hardware_error"};
  for (int bit = 0; bit < 8; ++bit) {
    if (detail_level & (1u << bit)) return words[bit];
  }
  return "";
}

std::string_view TraceMgr::headerText() {
  // A plain array: the writer thread may still use it while the process ends.
  static constexpr char header[] =
      "#__TRACELOG__\n"
      "# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms | "
      "network (part of Location_ID) | plane (part of Location_ID) | type (part of Location_ID) | "
      "frame (part of Location_ID) | slot (part of Location_ID) | chip (part of Location_ID) | "
      "host_name | port | appl_name | file_name | file_version | line | switch_tod | bpa_time | "
      "formatted_message | data_type | data_len | data\n";
  return header;
}

std::string TraceMgr::formatLine(const qel::trace_rec_t& rec, const timeval& logTime) {
  // Unpacked below from the top bits down: 0x25003042 prints as network 1, plane 0, type 5, frame
  // 3, uid 4 and chip 2.
  std::uint32_t loc = le32(rec.location_id);
  std::string_view entity = text(rec.entity_id), host = text(rec.hostname), appl = text(rec.appl_name),
                   file = text(rec.file_name), version = text(rec.file_version);
  // The views need not end in a NUL, so each "%.*s" is given its length.
  auto w = [](std::string_view v) { return static_cast<int>(v.size()); };
  char fixed[640];
  std::snprintf(fixed, sizeof fixed,
                "%ld.%ld %ld.%ld %s %.*s %d %d %d %d %d %d %.*s %d %.*s %.*s %.*s %d %llx %llx ",
                static_cast<long>(static_cast<std::int32_t>(le32(static_cast<std::uint32_t>(rec.appl_ts.tv_sec)))),
                static_cast<long>(static_cast<std::int32_t>(le32(static_cast<std::uint32_t>(rec.appl_ts.tv_usec)))),
                static_cast<long>(logTime.tv_sec), static_cast<long>(logTime.tv_usec),
                levelWord(le32(rec.detail_level)), w(entity), entity.data(),
                static_cast<int>((loc >> 29) & 0x7),    // network
                static_cast<int>((loc >> 28) & 0x1),    // plane
                static_cast<int>((loc >> 24) & 0xF),    // type
                static_cast<int>((loc >> 12) & 0xFFF),  // frame
                static_cast<int>((loc >> 4) & 0xFF),    // uid (cage or slot)
                static_cast<int>(loc & 0xF),            // chip
                w(host), host.data(), static_cast<int>(rec.port_number), w(appl), appl.data(), w(file), file.data(),
                w(version), version.data(), static_cast<int>(le32(rec.line_number)),
                static_cast<unsigned long long>(le64(rec.TOD)), static_cast<unsigned long long>(le64(rec.BPA_ts)));

  std::string line(fixed);
  // Room for two hex digits per data byte and a blank after every fourth, so the dump does not
  // keep reallocating the line.
  line.reserve(line.size() + 160 + 2 * sizeof rec.data + sizeof rec.data / 4 + 16);
  std::string_view msg = text(rec.trace_msg);
  if (msg.empty()) {
    line += "(NULL) ";
  } else {
    line += '"';
    line += msg;
    line += "\" ";
  }
  line += (rec.trace_type & 0x04) ? "hs_packet " : "unknown_format ";
  if (rec.data[0] != '\0') {
    std::uint32_t len = le32(rec.data_len);
    line += std::to_string(len);
    line += " 0x";
    // The length comes from the record and is printed as sent, but the dump stops at the field's
    // width. Five bytes 01 to 05 give "5 0x01020304 05".
    std::size_t n = len < sizeof rec.data ? len : sizeof rec.data;
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(rec.data[i]);
      line += hex[b >> 4];
      line += hex[b & 0xF];
      if (i % 4 == 3) line += ' ';
    }
  } else {
    line += "0 (NULL) ";
  }
  line += '\n';
  return line;
}

// Drops a message equal to the last one, so a lasting fault is reported once and not for every
// record; flush() clears the memory once writing works again.
void TraceMgr::complain(const std::string& textLine) {
  if (textLine == lastComplaint_) return;
  lastComplaint_ = textLine;
  std::cerr << textLine << std::endl;
}

void TraceMgr::closeFile() {
  // Pending lines must go out while the descriptor is still open; the -1 set below is what tells
  // checkLog() to open the file again.
  flushPending();
  if (outfile >= 0) ::close(outfile);
  outfile = -1;
}

int TraceMgr::flushPending() {
  if (pending_.empty()) return 0;
  int rc = outfile >= 0 ? writeAll(pending_) : -1;
  // Cleared even after a failed write: part of the text may already be in the file, and keeping it
  // would let the buffer grow while the fault lasts.
  pending_.clear();
  return rc;
}

// Overwrites outfile, so callers close the old descriptor first. The header is written on each
// open that asks for it, also when the file already has content.
int TraceMgr::openTraceFile(bool atStart, bool withHeader) {
  (void)qel::makeParentDirs(traceFile);  // a failure shows in the open below
  int fd = ::open(traceFile.c_str(), kOpenFlags, kFileMode);
  if (fd < 0) {
    int err = errno;
    if (atStart) {
      complain("Error opening log file " + traceFile + ", errno " + errText(err) +
               "\ncaught exception opening trace file");
    } else {
      complain("Error opening " + traceFile + ", errno: " + errText(err));
    }
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    // Identity of the file behind the descriptor; checkLog() compares it with what the path names
    // now.
    openDev_ = st.st_dev;
    openIno_ = st.st_ino;
    knownSize_ = st.st_size;
  }
  outfile = fd;
  return withHeader ? printHeader() : 0;
}

int TraceMgr::printHeader() {
  knownSize_ += static_cast<std::int64_t>(headerText().size());
  // Bypasses pending_, which is empty whenever a file is opened, so no earlier line can end up
  // after the header.
  return writeAll(headerText());
}

// A write may take only part of the text, so the loop goes on from where it stopped. A result of 0
// is treated as an I/O error, which keeps the loop from spinning.
int TraceMgr::writeAll(std::string_view textOut) {
  std::size_t done = 0;
  while (done < textOut.size()) {
    ssize_t n = ::write(outfile, textOut.data() + done, textOut.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    complain("write(" + traceFile + ") failed, errno: " + errText(n < 0 ? errno : EIO));
    return -1;
  }
  return 0;
}

// Returns 0 when the file is in order. After -1 the file may still be open and usable, so append()
// tests outfile as well.
int TraceMgr::checkLog() {
  // A file that could not be opened, or was closed by a failed rotation, is
  // opened again: writing resumes once the cause is gone.
  if (outfile < 0) return openTraceFile(false);

  // The path is checked only when nothing is pending, that is, at the first record after a flush;
  // in between, knownSize_ is kept up by append().
  if (pending_.empty()) {
    struct stat st{};
    bool gone = false;
    if (::stat(traceFile.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) {
        complain("stat(" + traceFile + ") failed, errno: " + errText(err));
        return -1;
      }
      gone = true;
    }
    if (gone || st.st_dev != openDev_ || st.st_ino != openIno_) {
      // Somebody removed or replaced the file: records written to the open
      // descriptor would be lost, so start a file at the path.
      closeFile();
      return openTraceFile(false);
    }
    knownSize_ = st.st_size;
  }
  // Tested before the new line is added, so the file can pass the limit by one line: at 5999990 of
  // 6000000 a line of 300 bytes still goes in, and the next record rotates.
  if (knownSize_ < static_cast<std::int64_t>(byte_limit)) return 0;

  // Pending lines are already counted in the old file's size and must reach it before the rename.
  if (flushPending() != 0) return -1;
  if (::close(outfile) != 0) {
    int err = errno;
    outfile = -1;
    complain("fclose(" + traceFile + ") failed, errno: " + errText(err));
    return -1;
  }
  outfile = -1;
  // The rename replaces an earlier ".old" file, so one past generation is kept.
  if (::rename(traceFile.c_str(), oldTraceFile.c_str()) != 0) {
    complain("rename(" + traceFile + ") to .old failed, errno: " + errText(errno));
    // Keep writing to the file as it is; the next record tries again.
    openTraceFile(false, false);
    return -1;
  }
  if (openTraceFile(false) != 0) return -1;
  // The umask may have removed mode bits when the file was created; this sets them regardless.
  if (::fchmod(outfile, kFileMode) != 0) {
    complain("chmod(" + traceFile + ") failed, errno: " + errText(errno));
    return -1;
  }
  return 0;
}

void TraceMgr::append(const qel::trace_rec_t& rec) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::string before = lastComplaint_;
  int rc = checkLog();
  // Added only when checkLog() reported something new, so a repeated fault stays quiet here too.
  if (rc != 0 && lastComplaint_ != before) std::cerr << "Error in log file checking" << std::endl;
  if (outfile < 0) return;  // the record is lost; the next one tries again
  std::string line = formatLine(rec, now);
  pending_ += line;
  knownSize_ += static_cast<std::int64_t>(line.size());
  if (rc == 0) wroteClean_ = true;
  // Bounds the buffer at 256 KiB plus one line, however many records come before the caller's
  // flush().
  if (pending_.size() >= 256 * 1024) flush();
}

void TraceMgr::flush() {
  // wroteClean_ is needed besides a good write: when rotation keeps failing, lines still reach the
  // file, and clearing here would repeat the same complaint after every flush.
  if (flushPending() == 0 && wroteClean_) {
    lastComplaint_.clear();  // writing works again: report the next fault anew
  }
  wroteClean_ = false;
}

void TraceMgr::writeTrace(qel::trace_rec_t rec) {
  append(rec);
  flush();
}

}  // namespace sennad
