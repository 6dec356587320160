// The last-installed record: per DCF version, when it was last installed
// on a frame and what the install answered. The file is rewritten whole
// into a temporary file made in its own directory, then renamed over it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "Dcf.h"
#include "QelEnv.h"
#include "QelFile.h"
#include "UCode.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

const char* const kRecord = "/var/qel/correctiveservice/frame/last_installed";
const char* const kHeader = "Version Last-Installed Return-Information";
// One entry per version, each a short line.
constexpr std::size_t kRecordMaxBytes = 1 << 20;
constexpr std::size_t kMaxLine = 4096;  // well above any entry this program writes

// The line's leading version, when it begins with a hexadecimal number.
bool leadingVersion(const std::string& line, std::uint32_t& v) {
  std::size_t n = 0;
  while (n < line.size() && std::isxdigit(static_cast<unsigned char>(line[n]))) ++n;
  if (n == 0 || n > 8 || (n < line.size() && line[n] != ' ')) return false;
  v = static_cast<std::uint32_t>(std::stoul(line.substr(0, n), nullptr, 16));
  return true;
}

}  // namespace

void UCode::modifyLastInstallDate(int version, const std::string& info) {
  const std::string record = qel::qelPath(kRecord);
  // The old record, unless there is none yet; a file that is not a record
  // (no regular file, too long, an overlong line) is left as it is.
  std::string old;
  if (qel::readRegularFile(record, kRecordMaxBytes, old) != 0 && errno != ENOENT) {
    FRAME_TRACE(2, "UCode::modifyLastInstallDate: ver=0x%x. %s is not a record file (errno %d); left as it is.",
                version, record.c_str(), errno);
    return;
  }
  std::string text = std::string(kHeader) + "\n";
  {
    std::istringstream in(old);
    // Lines are read whole; the old header, empty lines and comments go.
    for (std::string line; std::getline(in, line);) {
      if (line.size() > kMaxLine) {
        FRAME_TRACE(2, "UCode::modifyLastInstallDate: ver=0x%x. %s has a line longer than %zu; left as it is.",
                    version, record.c_str(), kMaxLine);
        return;
      }
      if (line.empty() || line[0] == '#' || line[0] == 'V') continue;
      std::uint32_t v = 0;
      // Lines that do not begin with a version are kept as they are.
      if (leadingVersion(line, v) && v == static_cast<std::uint32_t>(version)) continue;
      text += line + "\n";
    }
  }
  qel::makeParentDirs(record);
  std::string tmp = record + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    FRAME_TRACE(2, "UCode::modifyLastInstallDate: ver=0x%x. Error openning %s for output. Possible permission.", version,
                tmp.c_str());
    return;
  }
  ::fchmod(fd, 0664);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &tm) == nullptr) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return;
  }
  FRAME_TRACE(2, "UCode::modifyLastInstallDate: ver=0x%x. time=%u, parssed=%2u/%2u/%2u-%2u:%2u:%2u.", version,
              static_cast<unsigned>(now), tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  char stamp[72];  // room for six full-range ints, so the stamp is never cut
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d-%02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char head[32];
  std::snprintf(head, sizeof head, "%x ", static_cast<unsigned>(version));
  text += std::string(head) + stamp + " " + info + "\n";
  bool written = true;
  for (std::size_t at = 0; at < text.size() && written;) {
    const ssize_t w = ::write(fd, text.data() + at, text.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) written = false;
    else at += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(tmp.c_str(), record.c_str()) != 0) {
    FRAME_TRACE(2, "UCode::modifyLastInstallDate: ver=0x%x. Failed to move last_installed.tmp to last_installed. Possible permission.",
                version);
    ::unlink(tmp.c_str());
  }
}

}  // namespace ucode
