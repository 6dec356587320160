// The adapter microcode update records and images: the record file read,
// rewritten and pruned under its one lock, and the names of the files.
#include "UcodeUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fstream>

#include "QelEnv.h"

pthread_mutex_t UcodeUpdate::ucode_mut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

namespace {

constexpr char kRecordFile[] = "/var/qel/correctiveservice/adapter/ucode.updates";
constexpr char kImageFolder[] = "/var/qel/correctiveservice/adapter/";
constexpr mode_t kRecordMode = 0664;

int readRecords(std::list<ucodeInfo>& records) {
  std::ifstream in(UcodeUpdate::recordFile());
  if (!in) return -1;
  for (;;) {
    ucodeInfo r;
    if (!(in >> r.frame >> r.cage >> r.timestamp)) break;
    if (in.eof()) break;  // a last record without its line end
    records.push_back(std::move(r));
  }
  return 0;
}

int writeRecords(const std::list<ucodeInfo>& records) {
  const std::string path = UcodeUpdate::recordFile();
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kRecordMode);
  if (fd < 0) return -1;
  // The mode as given, whatever the process's umask.
  if (!existed) ::fchmod(fd, kRecordMode);
  int rc = 0;
  for (const ucodeInfo& r : records) {
    const std::string line = std::to_string(r.frame) + " " + std::to_string(r.cage) + " " + r.timestamp + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) rc = -1;
  }
  if (::close(fd) != 0) rc = -1;
  return rc;
}

}  // namespace

UcodeUpdate::UcodeFilemut::UcodeFilemut() {
  [[maybe_unused]] int rc = pthread_mutex_lock(&ucode_mut);
  assert(rc == 0 && "microcode record lock taken twice");
}

UcodeUpdate::UcodeFilemut::~UcodeFilemut() { pthread_mutex_unlock(&ucode_mut); }

int UcodeUpdate::ucodeRead(std::list<ucodeInfo>& records) {
  UcodeFilemut g;
  return ucodeRead(g, records);
}

int UcodeUpdate::ucodeRead(const UcodeFilemut&, std::list<ucodeInfo>& records) { return readRecords(records); }

int UcodeUpdate::ucodeWrite(const std::list<ucodeInfo>& records) {
  UcodeFilemut g;
  return ucodeWrite(g, records);
}

int UcodeUpdate::ucodeWrite(const UcodeFilemut&, const std::list<ucodeInfo>& records) {
  return writeRecords(records);
}

int UcodeUpdate::ucodeUpdate(int frame, int cage) {
  UcodeFilemut g;
  std::list<ucodeInfo> records;
  if (readRecords(records) != 0) return -1;
  records.remove_if([&](const ucodeInfo& r) { return r.frame == frame && r.cage == cage; });
  if (records.empty()) {
    ::unlink(recordFile().c_str());
    return 0;
  }
  return writeRecords(records) == 0 ? 0 : -1;
}

void UcodeUpdate::removeUcodeFile() {
  UcodeFilemut g;
  ::unlink(recordFile().c_str());
}

bool UcodeUpdate::validLevel(const std::string& level) {
  if (level.empty() || level.size() > 32 || level.find("..") != std::string::npos) return false;
  return std::all_of(level.begin(), level.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string UcodeUpdate::recordFile() { return qel::qelPath(kRecordFile); }

std::string UcodeUpdate::imageFile(const std::string& level) {
  return qel::qelPath(std::string(kImageFolder) + level + ".ucode");
}
