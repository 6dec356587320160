#include "QelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace qel {

namespace {

constexpr std::size_t kPiece = 8192;

// Keeps `fd` only when it is a regular file (closed otherwise, errno
// kNotRegular), its status in `st`; -1 passes through.
int keepRegular(int fd, struct stat& st) {
  if (fd < 0) return -1;
  int e = kNotRegular;
  if (::fstat(fd, &st) != 0) e = errno;
  else if (S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  errno = e;
  return -1;
}

// Creates a file of `mode` (less the umask, as for any new file) at a name
// beside `path` that nothing stood at ("<path>.XXXXXX", six random
// characters), its name in `name`: the descriptor, or -1 with errno.
int createBeside(const std::string& path, mode_t mode, std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int tries = 0; tries < 100; ++tries) {
    name = path + ".";
    std::uint64_t bits = (std::uint64_t{rd()} << 32) ^ rd();
    for (int i = 0; i < 6; ++i, bits /= sizeof kChars - 1) name += kChars[bits % (sizeof kChars - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

RegularFile::~RegularFile() { close(); }

void RegularFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ahead_.clear();
}

int RegularFile::openRead(const std::string& path, bool followLinks) {
  close();
  // O_NONBLOCK: a FIFO without a writer would wait in the open; it is
  // refused before any read could wait.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  fd_ = keepRegular(::open(path.c_str(), flags), st_);
  return fd_ < 0 ? -1 : 0;
}

int RegularFile::openWrite(const std::string& path, mode_t mode) {
  close();
  // Not emptied by the open: only a regular file is, once it is known to be
  // one. A FIFO without a reader fails the open itself (ENXIO).
  const int fd = keepRegular(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode), st_);
  if (fd < 0) return -1;
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  fd_ = fd;
  return 0;
}

int RegularFile::openAppend(const std::string& path, mode_t mode) {
  close();
  // As openWrite: no link followed, and a FIFO neither holds the open nor
  // is kept (without a reader the open fails, ENXIO).
  fd_ = keepRegular(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode), st_);
  return fd_ < 0 ? -1 : 0;
}

int RegularFile::readSome(char* out, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, out, n);
    if (got >= 0 || errno != EINTR) return static_cast<int>(got);
  }
}

int RegularFile::readAll(std::string& text, std::size_t limit) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  std::string got = std::move(ahead_);
  ahead_.clear();
  char piece[kPiece];
  // One byte past the limit tells a file that holds more.
  while (got.size() <= limit) {
    const int n = readSome(piece, std::min(sizeof piece, limit + 1 - got.size()));
    if (n < 0) return -1;
    if (n == 0) break;
    got.append(piece, static_cast<std::size_t>(n));
  }
  if (got.size() > limit) {
    errno = EFBIG;
    return -1;
  }
  text += got;
  return 0;
}

long RegularFile::readUpTo(void* out, std::size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  auto* p = static_cast<char*>(out);
  std::size_t done = std::min(n, ahead_.size());
  std::memcpy(p, ahead_.data(), done);
  ahead_.erase(0, done);
  while (done < n) {
    const int got = readSome(p + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

int RegularFile::readLine(std::string& line, std::size_t limit) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  char piece[kPiece];
  for (;;) {
    const std::size_t nl = ahead_.find('\n');
    if (nl != std::string::npos && nl <= limit) {
      line.assign(ahead_, 0, nl);
      ahead_.erase(0, nl + 1);
      return 1;
    }
    if (ahead_.size() > limit) {
      errno = EFBIG;
      return -1;
    }
    const int n = readSome(piece, sizeof piece);
    if (n < 0) return -1;
    if (n == 0) {
      if (ahead_.empty()) return 0;
      line = std::move(ahead_);
      ahead_.clear();
      return 1;
    }
    ahead_.append(piece, static_cast<std::size_t>(n));
  }
}

int RegularFile::writeAll(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

int readRegularFile(const std::string& path, std::size_t limit, std::string& text) {
  RegularFile f;
  std::string got;
  if (f.openRead(path) != 0 || f.readAll(got, limit) != 0) return -1;
  text = std::move(got);
  return 0;
}

int replaceFile(const std::string& path, std::string_view text, mode_t mode) {
  struct stat old {};
  const bool keepMode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A name of its own beside the file: the rename stays inside one file
  // system, and no other writer's new file is met.
  std::string fresh;
  const int fd = createBeside(path, mode, fresh);
  if (fd < 0) return -1;
  int e = 0;
  if (keepMode && ::fchmod(fd, old.st_mode & 07777) != 0) e = errno;
  for (std::size_t done = 0; e == 0 && done < text.size();) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) e = put < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(put);
  }
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(fresh.c_str(), path.c_str()) == 0) return 0;
  if (e == 0) e = errno;
  ::unlink(fresh.c_str());
  errno = e;
  return -1;
}

std::string fileError(int err) {
  switch (err) {
    case kNotRegular: return "not a regular file";
    case ELOOP: return "a symbolic link";
    case EFBIG: return "larger than it may be";
    default: return std::strerror(err);
  }
}

FileOutBuf::int_type FileOutBuf::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FileOutBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= epptr() - pptr()) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (sync() != 0) return 0;
  if (n < static_cast<std::streamsize>(sizeof buf_)) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // A piece larger than the buffer goes out as it is, not copied over.
  if (!file_.isOpen() || file_.writeAll(s, static_cast<std::size_t>(n)) != 0) {
    failed_ = true;
    return 0;
  }
  return n;
}

void FileOutBuf::restart() {
  setp(buf_, buf_ + sizeof buf_);
  failed_ = false;
}

int FileOutBuf::sync() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(buf_, buf_ + sizeof buf_);
  if (failed_) return -1;
  if (n > 0 && (!file_.isOpen() || file_.writeAll(buf_, n) != 0)) failed_ = true;
  return failed_ ? -1 : 0;
}

}  // namespace qel
