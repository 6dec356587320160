#include "ORV_Glob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <istream>
#include <streambuf>
#include <string_view>
#include <iostream>
#include <ostream>
#include <sstream>

#include "HW_MSG.h"
#include "LinkSettings.h"
#include "MSG.h"
#include "OrvLog.h"
#include "QelEnv.h"
#include "QelFile.h"
#include "TraceLine.h"
#include "TuvoLog.h"

// Nothing here does work during static construction: the daemon log is
// opened, and the message library's lines routed to it, by openLog(), which
// the start-up call orvStartup() makes.
std::uint32_t ORV_Glob::myip = 0;
char ORV_Glob::hostname[HOST_NAME_MAX + 1] = "";
std::vector<HsRegisterItem> ORV_Glob::HsRegLst;
Adaptive_Mutex ORV_Glob::lock;
Traceit ORV_Glob::tr;
int ORV_Glob::filedes[2] = {-1, -1};
LogFile* ORV_Glob::logfile = nullptr;

bool ORV_Glob::traceoption = false;
bool ORV_Glob::logoption = false;
bool ORV_Glob::frameoption = false;
bool ORV_Glob::cspoption = false;
bool ORV_Glob::commonlyoption = false;
bool ORV_Glob::mpresetoption = false;
bool ORV_Glob::swrecovoption = false;
std::atomic<bool> ORV_Glob::KestrinPMU{false};
int ORV_Glob::TODRingSelect[8] = {1, 0, 4, 5, 3, 2, 6, 7};
std::atomic<bool> ORV_Glob::handleNewTopology{true};
std::atomic<bool> ORV_Glob::isSNM{false};

namespace {

// The message and queue library's lines go to the daemon log.
void orvLogWriter(OrvLogLevel level, const std::string& text) {
  switch (level) {
    case OrvLogLevel::Trace: ORV_Glob::Trace(text); break;
    case OrvLogLevel::Log: ORV_Glob::Log(text); break;
    case OrvLogLevel::Error: ORV_Glob::Err(text); break;
    case OrvLogLevel::Fatal: ORV_Glob::Fatal(text); break;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Longest configuration line taken; a longer one is refused whole.
constexpr std::size_t kMaxConfigLine = 4096;
// Largest time-out or delay setting (seconds): the fixed 30 s of adapter
// requests is added to it in int seconds.
constexpr int kMaxSettingSeconds = INT_MAX - LinkSettings::kMopsExtra;

// The configuration file read as a stream.
class FileReadBuf : public std::streambuf {
 public:
  explicit FileReadBuf(qel::RegularFile& file) : file_(file) {}

 protected:
  int_type underflow() override {
    const long n = file_.readUpTo(buf_, sizeof buf_);
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  qel::RegularFile& file_;
  char buf_[4096];
};

// One configuration line: "KEY=value", the value up to the first blank.
void readConfigLine(const std::string& line, LinkSettings& link) {
  if (line.empty() || line[0] == '#') return;
  std::size_t eq = line.find('=');
  std::string key = line.substr(0, eq);
  std::string value;
  if (eq != std::string::npos) {
    std::size_t end = eq + 1;
    while (end < line.size() && !isBlank(line[end])) ++end;
    value = line.substr(eq + 1, end - eq - 1);
  }
  int* target = nullptr;
  if (key == "ZOV_APP_TIMEOUT") target = &link.xferTimeout;
  else if (key == "CSP_HDWR_BUSY_TIMEOUT") target = &link.busyDelay;
  if (target == nullptr) return;
  int number = DecStringToInt(value);
  if (number == -1 || number > kMaxSettingSeconds) {
    ORV_Glob::Err("ZOV CONFIGURATION FILE value of " + key + " is too large, ignored: " + value);
    return;
  }
  if (number > 0) *target = number;
}

}  // namespace

int WriteTextFile(const std::string& path, const std::string& text, bool append) {
  qel::makeParentDirs(path);
  if (!append) return qel::replaceFile(path, text, 0664) == 0 ? 0 : -1;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0664);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : -1;
}

namespace {

// "%D %T " (mm/dd/yy hh:mm:ss and a blank) of the current second, written
// digit by digit into `buf`: every log line carries it.
constexpr std::size_t kStampSize = 18;

// Writes v's last two decimal digits at p.
void twoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "hh:mm:ss " at p (nine characters).
void clockText(char* p, const std::tm& tm) {
  twoDigits(p, tm.tm_hour);
  p[2] = ':';
  twoDigits(p + 3, tm.tm_min);
  p[5] = ':';
  twoDigits(p + 6, tm.tm_sec);
  p[8] = ' ';
}

std::string_view localStamp(char (&buf)[kStampSize]) {
  const std::tm tm = tuvo::localTime(std::time(nullptr));
  twoDigits(buf, tm.tm_mon + 1);
  buf[2] = '/';
  twoDigits(buf + 3, tm.tm_mday);
  buf[5] = '/';
  twoDigits(buf + 6, tm.tm_year % 100);
  buf[8] = ' ';
  clockText(buf + 9, tm);
  return std::string_view(buf, sizeof buf);
}

// A line of a prefix, the stamp and a text, made in one piece.
std::string stampedLine(std::string_view prefix, std::string_view text) {
  char stamp[kStampSize];
  std::string line;
  line.reserve(prefix.size() + kStampSize + text.size());
  line.append(prefix);
  line.append(localStamp(stamp));
  line.append(text);
  return line;
}

}  // namespace

std::string LocalTimeText() {
  char stamp[kStampSize];
  return std::string(localStamp(stamp));
}

int DecStringToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

void ORV_Glob::writeLocked(std::initializer_list<std::string_view> line, unsigned int level,
                           const std::string& text, const std::source_location& where) {
  traceTextLocked(level, text, where);
  writeDumpLocked(line);
}

void ORV_Glob::traceTextLocked(unsigned int level, const std::string& text, const std::source_location& where) {
  // Asked before the clock is read: while no collector listens (most of
  // the time), the copy would only be dropped.
  if (level == 0 || tr.idle()) return;
  qel::sendLine(tr,
                {.level = level,
                 .type = qel::TRACE_TYPE_TEXT,
                 .component = "ORV_COMM",
                 .file = qel::baseName(where.file_name()),
                 .revision = "v1",
                 .line = where.line(),
                 .host = hostname},
                text.c_str());
}

void ORV_Glob::writeDumpLocked(std::initializer_list<std::string_view> dump) {
  if (logfile != nullptr) {
    logfile->writeLine(dump, traceoption);
  } else if (traceoption) {
    for (std::string_view part : dump) std::cout << part;
    std::cout << std::endl;
  }
}

void ORV_Glob::Trace(const std::string& text) {
  Guard hold(lock);
  writeLocked({"TRACE: ", text}, 0, text, std::source_location::current());
}

void ORV_Glob::Log(const std::string& text, const std::source_location& where) {
  // The stamp is read before the lock is taken, as the line was made then.
  char stamp[kStampSize];
  const std::string_view when = localStamp(stamp);
  Guard hold(lock);
  writeLocked({"LOG: ", when, text}, qel::COMMENTS, text, where);
}

void ORV_Glob::Err(const std::string& text, const std::source_location& where) {
  char stamp[kStampSize];
  const std::string_view when = localStamp(stamp);
  Guard hold(lock);
  writeLocked({"ERROR: ", when, text}, qel::SOFTWARE_ERR, text, where);
}

void ORV_Glob::Fatal(const std::string& text, const std::source_location& where) {
  int err = errno;  // before anything here can change it
  char buf[256];
  std::string reason = ::strerror_r(err, buf, sizeof buf);  // thread-safe form
  const std::string line = stampedLine("FATAL: ", "errno = " + reason + ".  " + text);
  Guard hold(lock);
  writeLocked({line}, qel::SOFTWARE_ERR, text, where);
  // What leads up to a fatal line is in the file before anything else
  // happens: the process may be about to end.
  if (logfile != nullptr) logfile->drain();
}

std::string ORV_Glob::xferText(const XFER_MSG& m, bool sent, std::string& frame) {
  const HW_HDR& h = m.hw;
  const char* kind = "Dump Broadcast Rejected ";
  if (isMyIp(h.ip)) kind = "Dump Request ";
  else if ((h.major == 0x80 || h.major == 0x40) && h.id <= 8) kind = "Dump Broadcast Accepted ";

  // The life's "%T " (hh:mm:ss and a blank).
  const std::tm tm = tuvo::localTime(static_cast<std::time_t>(m.life_sec));
  char lifeText[9];
  clockText(lifeText, tm);
  const std::size_t lifeLen = sizeof lifeText;

  // Built by appending into one string: every request and answer is dumped.
  std::string out;
  const std::size_t dumped = std::min<std::size_t>(h.length, kXferDumpBytes);
  out.reserve(320 + dumped * 4 + dumped / 25 * 2);
  const auto hex = [&out](std::uint32_t v) {
    char b[8];
    const auto r = std::to_chars(b, b + sizeof b, v, 16);
    out.append(b, r.ptr);
  };
  char stamp[kStampSize];
  out += "XFER: ===== ";
  out += localStamp(stamp);
  out += kind;
  out += sent ? "Packet Sent ====" : "Packet Received ====";
  out += "\n\tXFERMSG ";
  hex(h.start);
  out += " LIFE:";
  out.append(lifeText, lifeLen);
  out += " Major:";
  hex(h.major);
  out += " Minor:";
  hex(h.minor);
  out += ", seqnum:";
  hex(h.seqnum);
  out += ", ip:";
  hex(h.ip);
  out += "\n\tmsgtype:";
  hex(h.msgtype);
  out += ", id:";
  hex(h.id);
  out += ", vport:";
  hex(h.vport);
  out += ", cage:";
  hex(h.cageid);
  out += ", length:";
  hex(h.length);
  out += " user1 ";
  hex(h.user1);
  out += " user2 ";
  hex(h.user2);
  // The header is packed: copy the location word out before reading it.
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(&h) + offsetof(HW_HDR, loc), sizeof word);
  loc_id_t loc(word);
  out += "\n\tloc_id:  nwk ";
  hex(loc.network());
  out += " plane ";
  hex(loc.plane());
  out += " type ";
  hex(loc.type());
  out += " frame ";
  hex(loc.frame());
  out += " slot ";
  hex(loc.uid());
  out += " chip ";
  hex(loc.chip());
  out += " \n\tpayload:";
  // The header's length comes from the wire: never read past the buffer.
  std::size_t length = std::min<std::size_t>(h.length, sizeof m.payload);
  std::size_t shown = std::min(length, kXferDumpBytes);
  // "[hh]" per byte, "\n\t" after every 25th: sized once, filled in place.
  static const char digits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + shown * 4 + shown / 25 * 2);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < shown; ++i) {
    p[0] = '[';
    p[1] = digits[m.payload[i] >> 4];
    p[2] = digits[m.payload[i] & 0xf];
    p[3] = ']';
    p += 4;
    if ((i + 1) % 25 == 0) {
      p[0] = '\n';
      p[1] = '\t';
      p += 2;
    }
  }

  // The frame as it goes on the wire: header, then the payload.
  frame.assign(HW_HDR::kSize + length, '\0');
  h.toWire(reinterpret_cast<std::uint8_t*>(frame.data()));
  std::memcpy(frame.data() + HW_HDR::kSize, m.payload, length);
  return out;
}

void ORV_Glob::traceFrameLocked(const std::string& frame) {
  if (tr.idle()) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tr.Trace(qel::STATUS_REPORT, qel::TRACE_TYPE_HS_PACKET, nullptr, 0, 0, "ORV_COMM", "ORV_Glob.cpp",
           "Packet", __LINE__, hostname, 0, now, 0, static_cast<unsigned int>(frame.size()),
           frame.data(), "%s", "");
}

void ORV_Glob::LogXfer(const XFER_MSG& m, bool sent) {
  std::string frame;
  const std::string out = xferText(m, sent, frame);
  Guard hold(lock);
  traceFrameLocked(frame);
  writeDumpLocked({out});
}

void LogBatch::Log(std::string text, const std::source_location& where) {
  std::string line = stampedLine("LOG: ", text);
  recs.push_back({Kind::Text, std::move(line), std::move(text), qel::COMMENTS, where});
}

void LogBatch::Err(std::string text, const std::source_location& where) {
  std::string line = stampedLine("ERROR: ", text);
  recs.push_back({Kind::Text, std::move(line), std::move(text), qel::SOFTWARE_ERR, where});
}

void LogBatch::Trace(std::string text) {
  std::string line;
  line.reserve(7 + text.size());
  line.append("TRACE: ").append(text);
  recs.push_back({Kind::Text, std::move(line), std::string(), 0, std::source_location::current()});
}

void LogBatch::Xfer(const XFER_MSG& m, bool sent) {
  Rec r{Kind::Xfer, std::string(), std::string(), 0, std::source_location::current()};
  r.line = ORV_Glob::xferText(m, sent, r.text);
  recs.push_back(std::move(r));
}

void LogBatch::write(Guard* releaseOnceLocked) {
  if (recs.empty()) {
    if (releaseOnceLocked != nullptr) releaseOnceLocked->release();
    return;
  }
  Guard hold(ORV_Glob::lock);
  if (releaseOnceLocked != nullptr) releaseOnceLocked->release();
  // The trace copies first, then the lines in one piece: each goes its own
  // way (the collector, the file), each in the records' order, and no other
  // writer comes between them while the lock is held.
  for (const Rec& r : recs) {
    if (r.kind == Kind::Xfer) ORV_Glob::traceFrameLocked(r.text);
    else ORV_Glob::traceTextLocked(r.level, r.text, r.where);
  }
  if (ORV_Glob::logfile != nullptr) {
    std::string_view lines[16];
    std::size_t n = 0;
    for (const Rec& r : recs) {
      lines[n++] = r.line;
      if (n == std::size(lines)) {
        ORV_Glob::logfile->writeLines(lines, n, ORV_Glob::traceoption);
        n = 0;
      }
    }
    ORV_Glob::logfile->writeLines(lines, n, ORV_Glob::traceoption);
  } else {
    for (const Rec& r : recs) ORV_Glob::writeDumpLocked({r.line});
  }
  recs.clear();
}


void ORV_Glob::LogMsg(const MSG* m) {
  if (m == nullptr) return;
  std::string dump;
  dump.reserve(1024);
  dump = "MSG: ***** ";
  m->appendDump(dump);
  std::uint8_t image[MSG_IMAGE_SIZE];
  m->getImage(image);

  Guard hold(lock);
  traceMsgLocked(image);
  writeDumpLocked({dump});
}

void ORV_Glob::traceMsgLocked(const std::uint8_t* image) {
  if (tr.idle()) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tr.Trace(qel::STATUS_REPORT, qel::TRACE_TYPE_MSG, nullptr, 0, 0, "ORV_COMM", "ORV_Glob.cpp", "MSG",
           __LINE__, hostname, 0, now, 0, MSG_IMAGE_SIZE, reinterpret_cast<const char*>(image), "%s",
           "");
}

void ORV_Glob::readConfig(std::istream& in, LinkSettings& link) {
  std::streambuf* src = in.rdbuf();
  if (src == nullptr) return;
  constexpr int kEnd = std::char_traits<char>::eof();
  std::string line;
  bool overlong = false;
  int number = 1;
  for (int c = src->sbumpc();; c = src->sbumpc()) {
    if (c != kEnd && c != '\n') {
      // Memory stays bounded whatever the file holds.
      if (line.size() < kMaxConfigLine) line.push_back(static_cast<char>(c));
      else overlong = true;
      continue;
    }
    if (overlong)
      Err("ZOV CONFIGURATION FILE line " + std::to_string(number) + " is longer than " +
          std::to_string(kMaxConfigLine) + " bytes, ignored");
    else
      readConfigLine(line, link);
    if (c == kEnd) return;
    line.clear();
    overlong = false;
    ++number;
  }
}

void ORV_Glob::openLog() {
  {
    Guard hold(lock);
    if (logfile != nullptr) return;
    // Never destroyed: detached threads may log until the process ends.
    logfile = new LogFile(1, qel::qelPath("/var/qel/log/ORV_Comm.log"));
  }
  setOrvLogWriter(&orvLogWriter);
}

void ORV_Glob::writeLogInBackground() {
  Guard hold(lock);
  if (logfile != nullptr) logfile->writeInBackground();
}

void ORV_Glob::drainLog() {
  LogFile* file;
  {
    Guard hold(lock);
    file = logfile;
  }
  if (file != nullptr) file->drain();
}

int ORV_Glob::startup(LinkSettings& link) {
  Trace("int ORV_Glob::startup ()");
  std::string started = LocalTimeText();

  if (logfile == nullptr) {
    Log("Unable to open trace file ORV_Comm.log");
    return -1;
  }
  logfile->setByteLimit(kLogByteLimit);
  if (!logfile->is_open()) {
    Log("Unable to open trace file ORV_Comm.log");
    return -1;
  }
  Log("Starting tracing to ORV_Comm.log @ " + started);

  if (::pipe(filedes) != 0) {
    Err("Error Opening the pipe for ORV_Ext");
    filedes[0] = filedes[1] = -1;
    return -1;
  }

  const char* name = qel::hostName();
  if (*name == '\0') {
    Err("Could not get the hostname of this machine");
    return -1;
  }
  std::snprintf(hostname, sizeof hostname, "%s", name);
  Log(hostname);

  // Anything but a regular file is refused (a FIFO would wait for a
  // writer, a device may never end).
  qel::RegularFile config;
  if (config.openRead(qel::qelPath("/opt/qel/data/zovconfig.def")) == 0) {
    FileReadBuf buf(config);
    std::istream in(&buf);
    readConfig(in, link);
  } else if (errno == qel::kNotRegular) {
    Err("ZOV CONFIGURATION FILE is not a regular file, using defaults");
  } else {
    Err("Failed to open ZOV CONFIGURATION FILE, using defaults");
  }

  Log("XferLib::XFER_TIMEOUT = " + std::to_string(link.xferTimeout) +
      "  XferLib::BUSY_DELAY = " + std::to_string(link.busyDelay));
  return 0;
}

void ORV_Glob::SetHsRegLst(const std::uint8_t* payload, std::size_t length) {
  Guard hold(lock);
  HsRegLst.clear();
  std::size_t count = payload != nullptr ? length / kHsRegisterItemSize : 0;
  if (count > kMaxHsRegEntries) {
    // Err() would take the lock again: write the error line from here.
    std::string text = "Registration list of " + std::to_string(count) + " consoles cut to " +
                       std::to_string(kMaxHsRegEntries);
    writeLocked({stampedLine("ERROR: ", text)}, qel::SOFTWARE_ERR, text, std::source_location::current());
    count = kMaxHsRegEntries;
  }
  for (std::size_t i = 0; i < count; ++i)
    HsRegLst.push_back(decodeHsRegisterItem(payload + i * kHsRegisterItemSize));
  if (logfile != nullptr) {
    // Into the log as one piece of text, as the log's writer takes it.
    std::ostringstream dump;
    Dump(dump);
    logfile->writeText(dump.str());
  }
}

void ORV_Glob::SetHsRegLst(const HW_MSG* m) {
  if (m == nullptr) return;
  std::size_t length = std::min<std::size_t>(m->hw.length, sizeof m->hs.payload);
  SetHsRegLst(m->hs.payload, length);
}

void ORV_Glob::GetHsRegLst(std::vector<HsRegisterItem>& out) {
  Guard hold(lock);
  out = HsRegLst;
}

void ORV_Glob::Dump(std::ostream& out) {
  out << "ORV_Glob - IP Addr " << myip << ", host " << hostname << "is SNM " << (isaSNM() ? 1 : 0)
      << '\n';
  out << "REGLIST: -> Registration List <-" << '\n';
  for (std::size_t i = 0; i < HsRegLst.size(); ++i) {
    out << "\tORV " << i << ": ip " << HsRegLst[i].ip << ", start secs "
        << HsRegLst[i].start.tv_sec << " usecs " << HsRegLst[i].start.tv_usec << "\n";
  }
  out << std::flush;
}
