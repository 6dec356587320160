/*
 * Reads a bounded file whole: it opens the path, checks type and size on the open descriptor, then
 * reads to the end. Failures gather in err, so the descriptor is closed on one path and errno is
 * set after the close.
 */
#include "DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

int readDataFile(const std::string& path, std::size_t maxBytes, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int err = 0;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    err = EFBIG;
  } else {
    // One byte more than the bound tells a file that grew past it.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    while (err == 0 && have < out.size()) {
      const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      else if (n == 0) break;
      else have += static_cast<std::size_t>(n);
      if (have > maxBytes) err = EFBIG;
      // A full buffer means the file may go on, so it grows; with size and bound both 10, an
      // eleventh byte has already given EFBIG.
      if (err == 0 && have == out.size()) out.resize(out.size() + 4096);
    }
    out.resize(err == 0 ? have : 0);
  }
  ::close(fd);
  if (err != 0) {
    out.clear();
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace qel
