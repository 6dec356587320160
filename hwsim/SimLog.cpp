/*
 * Keeps one append-mode stream, shared by openSimLog() and simLog(), and writes lines stamped with
 * local time to the microsecond. While the stream is not open, lines go to standard error.
 */
#include "SimLog.h"

#include "QelEnv.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sys/time.h>

namespace hwsim {

namespace {

std::ofstream& file() {
  static std::ofstream f;
  return f;
}

}  // namespace

std::string openSimLog() {
  std::string path = qel::qelPath("/var/qel/log/hwsim.log");
  if (qel::makeParentDirs(path) != 0) return path + ": " + std::strerror(errno);
  file().open(path, std::ios::app);
  return file() ? "" : path + ": cannot open";
}

void simLog(const std::string& line) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm local{};
  ::localtime_r(&tv.tv_sec, &local);
  char stamp[40];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%F %T", &local);
  // The date and time take 19 characters and this part 8, which fits the 40 with the ending zero.
  std::snprintf(stamp + n, sizeof stamp - n, ".%06ld ", static_cast<long>(tv.tv_usec));
  std::ostream& out = file().is_open() ? static_cast<std::ostream&>(file()) : std::cerr;
  out << stamp << line << std::endl;
}

}  // namespace hwsim
