// The adapter microcode update records and images: the record file read,
// rewritten and pruned under its one lock, and the names of the files.
#include "UcodeUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <sstream>

#include "QelEnv.h"
#include "QelFile.h"

constinit ErrorCheck_Mutex UcodeUpdate::ucode_mut;

namespace {

constexpr char kRecordFile[] = "/var/qel/correctiveservice/adapter/ucode.updates";
constexpr char kImageFolder[] = "/var/qel/correctiveservice/adapter/";
constexpr mode_t kRecordMode = 0664;

// A record line is at most 43 bytes (frame, cage, a level of 32
// characters): a record for every CEC of the largest cluster fits many
// times over. A larger file is no record file and is not read.
constexpr std::size_t kRecordFileBytes = 256 * 1024;

int readRecords(std::list<ucodeInfo>& records) {
  std::string text;
  if (qel::readRegularFile(UcodeUpdate::recordFile(), kRecordFileBytes, text) != 0) return -1;
  std::istringstream in(text);
  for (;;) {
    ucodeInfo r;
    if (!(in >> r.frame >> r.cage >> r.timestamp)) break;
    if (in.eof()) break;  // a last record without its line end
    records.push_back(std::move(r));
  }
  return 0;
}

// A new file beside the old one, renamed over it: a failed write leaves
// the old records whole.
int writeRecords(const std::list<ucodeInfo>& records) {
  std::string text;
  for (const ucodeInfo& r : records)
    text += std::to_string(r.frame) + " " + std::to_string(r.cage) + " " + r.timestamp + "\n";
  return qel::replaceFile(UcodeUpdate::recordFile(), text, kRecordMode) == 0 ? 0 : -1;
}

}  // namespace

UcodeUpdate::UcodeFilemut::UcodeFilemut() {
  [[maybe_unused]] int rc = ucode_mut.acquire();
  assert(rc == 0 && "microcode record lock taken twice");
}

UcodeUpdate::UcodeFilemut::~UcodeFilemut() { ucode_mut.release(); }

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
