// Files opened because someone asked for them (a script, a client's
// request, an operator's option, a record file a task keeps), and files
// rewritten as a whole.
//
// Anything may stand at such a name: a FIFO blocks an open or a read for
// good, a device (a link to /dev/zero) or a huge sparse file never ends. A
// RegularFile opens without blocking, keeps the file only when it is a
// regular file, and reads only as far as its caller can use (a line, a
// table, a fixed image); anything else fails at once with its errno, which
// fileError() puts into words. replaceFile() writes a new file beside the
// old one, flushes it to the disk and renames it over the old one, so that
// a failed write (a full disk, a file-size limit) leaves the old file whole.
//
// No shared state: a RegularFile belongs to one thread at a time; the free
// functions are safe from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace qel {

// The errno of a name at which something other than a regular file stands
// (a FIFO, a device, a directory, a socket): a number of its own, beyond
// every system error number, so that no failure of a call (an EINVAL of an
// open or a read) is taken for it. fileError() names it.
inline constexpr int kNotRegular = 4096;

class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path` for reading, through a symbolic link only with
  // `followLinks` (else ELOOP): 0, or -1 with errno (the open's, or
  // kNotRegular).
  int openRead(const std::string& path, bool followLinks = true);
  // Opens `path` for writing and empties it; never through a symbolic link
  // (ELOOP). A new file gets `mode` less the umask, an existing one keeps
  // its own. 0, or -1 with errno (the open's, or kNotRegular, the file then
  // untouched).
  int openWrite(const std::string& path, mode_t mode);
  // Opens `path` for appending (created with `mode`, less the umask, when
  // missing); never through a symbolic link (ELOOP). 0, or -1 with errno
  // (the open's, or kNotRegular).
  int openAppend(const std::string& path, mode_t mode);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The open file's status (owner, mode, size), as the open found it.
  const struct stat& status() const { return st_; }
  void close();

  // Appends the rest of the file to `text`: 0, or -1 with errno: EFBIG when
  // it holds more than `limit` bytes (nothing appended), or the read's.
  int readAll(std::string& text, std::size_t limit);
  // Up to `n` bytes from the current place, fewer only at the end of the
  // file: how many, or -1 with errno.
  long readUpTo(void* out, std::size_t n);
  // The next line, without its newline (a last line without one counts):
  // 1 a line, 0 the end of the file, -1 with errno: EFBIG for a line longer
  // than `limit` bytes (the reading then stops there), or the read's.
  int readLine(std::string& line, std::size_t limit);
  // All of `n` bytes: 0, or -1 with errno.
  int writeAll(const char* data, std::size_t n);

 private:
  int readSome(char* out, std::size_t n);  // one read, EINTR retried
  int fd_ = -1;
  struct stat st_ {};
  std::string ahead_;  // read beyond the last line taken
};

// The whole of the file at `path` into `text` (replaced): 0, or -1 with
// errno as RegularFile::openRead and readAll give it.
int readRegularFile(const std::string& path, std::size_t limit, std::string& text);

// Replaces the file at `path` by `text` (written beside it, flushed to the
// disk, renamed over it). The new file has the old one's permission bits,
// or `mode` less the umask when there was none. 0, or -1 with errno; on -1
// the old file is as it was and nothing is left beside it.
int replaceFile(const std::string& path, std::string_view text, mode_t mode);

// A short text for an errno of the calls above ("not a regular file",
// "a symbolic link", "larger than it may be", or strerror's).
std::string fileError(int err);

// An output stream buffer over an open RegularFile (std::ostream o(&buf)),
// writing in pieces of its own buffer's size (a larger piece goes out
// whole); the file stays the caller's. A failed write makes every later one
// fail (the stream goes bad) until restart().
class FileOutBuf : public std::streambuf {
 public:
  explicit FileOutBuf(RegularFile& file) : file_(file) { setp(buf_, buf_ + sizeof buf_); }
  ~FileOutBuf() override { sync(); }
  FileOutBuf(const FileOutBuf&) = delete;
  FileOutBuf& operator=(const FileOutBuf&) = delete;
  // Drops what is buffered and forgets a failed write: for a file opened
  // anew.
  void restart();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  RegularFile& file_;
  bool failed_ = false;
  char buf_[8192];
};

}  // namespace qel
