#include "StatsWriter.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "QelEnv.h"

namespace {

// Writes "/var/qel/log/comm_time.lst" from `records`.
void writeStatsFile(MSGTIMETBL& records) {
  // Written as it is formatted, not gathered first: the dump of a full
  // table is megabytes. A file that cannot be written is not reported.
  const std::string path = qel::qelPath("/var/qel/log/comm_time.lst");
  qel::makeParentDirs(path);
  // Rewritten in place, then cut to its new length: a file cut to nothing
  // and written again is flushed to the disk at its close.
  std::fstream out(path, std::ios::in | std::ios::out);
  if (!out.is_open()) out.open(path, std::ios::out | std::ios::trunc);
  if (!out) return;
  records.Dump(out);
  out.flush();
  const std::streamoff end = out.tellp();
  out.close();
  if (end >= 0 && ::truncate(path.c_str(), end) != 0) return;
}

}  // namespace

StatsWriter::~StatsWriter() {
  {
    Guard g(lock);
    stopping_ = true;
  }
  due_.signal();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<MSGTIMETBL> StatsWriter::spare() {
  Guard g(lock);
  if (spare_ == nullptr) return std::make_unique<MSGTIMETBL>();
  return std::move(spare_);
}

std::uint64_t StatsWriter::post(std::unique_ptr<MSGTIMETBL> records) {
  std::uint64_t ticket;
  {
    Guard g(lock);
    if (next_ != nullptr && spare_ == nullptr) spare_ = std::move(next_);
    next_ = std::move(records);
    ticket = ++posted_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  due_.signal();
  return ticket;
}

void StatsWriter::waitWritten(std::uint64_t ticket) {
  Guard g(lock);
  while (written_ < ticket) written_cv_.wait();
}

void StatsWriter::waitAllWritten() {
  std::uint64_t last;
  {
    Guard g(lock);
    last = posted_;
  }
  waitWritten(last);
}

void StatsWriter::run() {
  Guard g(lock);
  for (;;) {
    while (next_ == nullptr && !stopping_) due_.wait();
    if (next_ == nullptr) return;
    std::unique_ptr<MSGTIMETBL> records = std::move(next_);
    const std::uint64_t upTo = posted_;
    lock.release();
    writeStatsFile(*records);
    lock.acquire();
    if (spare_ == nullptr) spare_ = std::move(records);
    written_ = upTo;
    written_cv_.broadcast();
  }
}
