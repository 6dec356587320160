// A text log file with a byte limit.
//
// An output stream bound to one file, opened for appending. checkLogSize(),
// called by the owner after writing, applies the limit: when the file has
// reached it, the file is renamed to the same name with ".old" appended
// (replacing an older one) and a new, empty file is started. The path is used
// as given (callers pass it through qel::qelPath()); missing folders above
// the file are created.
//
// Not thread safe: each object is used by one thread or under its owner's lock.
#pragma once

#include <fstream>
#include <string>

class LogFile : public std::ofstream {
 public:
  // `mode` is kept for the callers' signature; the file is always appended.
  LogFile(int mode, const char* path);
  LogFile(int mode, const std::string& path) : LogFile(mode, path.c_str()) {}

  void setByteLimit(int limit) { byteLimit_ = limit; }
  int byteLimit() const { return byteLimit_; }
  // Rotates the file when it has reached the byte limit; returns 1 when it
  // rotated, 0 otherwise.
  int checkLogSize();
  const std::string& path() const { return path_; }

 private:
  void openFile();
  std::string path_;
  int byteLimit_ = 0;  // 0: no limit
};
