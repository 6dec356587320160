#include "LogFile.h"

#include <sys/stat.h>

#include <cstdio>

#include "QelEnv.h"

LogFile::LogFile(int /*mode*/, const char* path) : path_(path ? path : "") { openFile(); }

void LogFile::openFile() {
  qel::makeParentDirs(path_);
  open(path_, std::ios::out | std::ios::app);
}

int LogFile::checkLogSize() {
  if (byteLimit_ <= 0 || !is_open()) return 0;
  flush();
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0 || st.st_size < byteLimit_) return 0;
  close();
  std::string old = path_ + ".old";
  std::rename(path_.c_str(), old.c_str());
  clear();
  openFile();
  return 1;
}
