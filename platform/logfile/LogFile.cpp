#include "LogFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "QelEnv.h"

// One queued piece: where its bytes end in the queued text and what
// follows its writing.
struct LogFile::Piece {
  std::size_t end;
  Kind kind;
};

// The queue between the writers and the writer thread: the pieces' bytes
// in order and where each piece ends.
struct LogFile::Background {
  std::mutex lock;
  std::condition_variable more;     // records queued, or an end asked for
  std::condition_variable written;  // a batch is in the file
  std::string text;
  std::vector<Piece> pieces;
  std::string echo;
  std::uint64_t queued = 0;  // records queued so far
  std::uint64_t done = 0;    // records in the file so far
  int waiters = 0;  // drains waiting
  bool stop = false;
  std::thread writer;
};

namespace {
// How long the writer lets records gather after the first of a batch. Not
// a wait of the system's own: only how soon a line reaches the file.
constexpr std::chrono::microseconds kGather{1000};
}  // namespace

LogFile::LogFile(int /*mode*/, const char* path) : path_(path ? path : "") { openFile(); }

LogFile::~LogFile() {
  if (!bg_) return;
  {
    std::lock_guard<std::mutex> hold(bg_->lock);
    bg_->stop = true;
  }
  bg_->more.notify_one();
  bg_->writer.join();
}

void LogFile::openFile() {
  qel::makeParentDirs(path_);
  open(path_, std::ios::out | std::ios::app);
  seekp(0, std::ios::end);
  size_ = is_open() ? std::max<std::streamoff>(tellp(), 0) : 0;
}

int LogFile::checkLogSize() {
  if (bg_) {
    queue({}, Kind::Check, false);
    return 0;
  }
  if (byteLimit() <= 0 || !is_open()) return 0;
  flush();
  // The stream appends, so after a flush its position is the file's end:
  // no look-up of the file by its name on every line.
  const std::streamoff size = tellp();
  if (size < 0 || size < byteLimit()) return 0;
  close();
  std::string old = path_ + ".old";
  std::rename(path_.c_str(), old.c_str());
  clear();
  openFile();
  return 1;
}

void LogFile::putPiece(std::string_view bytes, Kind kind) {
  write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  size_ += static_cast<std::streamoff>(bytes.size());
  if (kind == Kind::Text) return;
  const int limit = byteLimit();
  if (limit <= 0 || size_ < limit || !is_open()) return;
  flush();
  close();
  std::string old = path_ + ".old";
  std::rename(path_.c_str(), old.c_str());
  clear();
  openFile();
}

void LogFile::writeLine(std::string_view record, bool echo) {
  if (!bg_) {
    write(record.data(), static_cast<std::streamsize>(record.size()));
    put('\n');
    flush();
    checkLogSize();
    if (echo) {
      std::fwrite(record.data(), 1, record.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    return;
  }
  queue(record, Kind::Line, echo);
}

void LogFile::writeText(std::string_view text) {
  if (!bg_) {
    write(text.data(), static_cast<std::streamsize>(text.size()));
    flush();
    return;
  }
  queue(text, Kind::Text, false);
}

void LogFile::queue(std::string_view bytes, Kind kind, bool echo) {
  bool first;
  {
    std::lock_guard<std::mutex> hold(bg_->lock);
    first = bg_->pieces.empty();
    bg_->text.append(bytes);
    if (kind == Kind::Line) bg_->text.push_back('\n');
    bg_->pieces.push_back({bg_->text.size(), kind});
    if (echo) {
      bg_->echo.append(bytes);
      bg_->echo.push_back('\n');
    }
    ++bg_->queued;
  }
  // Only the first piece of a batch wakes the writer: the rest join it.
  if (first) bg_->more.notify_one();
}

void LogFile::writeInBackground() {
  if (bg_) return;
  flush();
  size_ = is_open() ? std::max<std::streamoff>(tellp(), 0) : 0;
  bg_ = std::make_unique<Background>();
  bg_->writer = std::thread([this] { writerLoop(); });
}

void LogFile::drain() {
  if (!bg_) {
    flush();
    return;
  }
  std::unique_lock<std::mutex> hold(bg_->lock);
  const std::uint64_t upTo = bg_->queued;
  ++bg_->waiters;
  bg_->more.notify_one();
  bg_->written.wait(hold, [&] { return bg_->done >= upTo; });
  --bg_->waiters;
}

void LogFile::writerLoop() {
  std::string text, echo;
  std::vector<Piece> pieces;
  std::unique_lock<std::mutex> hold(bg_->lock);
  for (;;) {
    bg_->more.wait(hold, [&] { return bg_->stop || !bg_->pieces.empty(); });
    if (bg_->pieces.empty()) return;  // asked to end, and nothing is left
    if (!bg_->stop && bg_->waiters == 0) {
      // A moment for the records that follow the first to gather, so that
      // a busy process wakes the writer about once per gathering rather
      // than once per record; a drain cuts it short.
      bg_->more.wait_for(hold, kGather, [&] { return bg_->stop || bg_->waiters > 0; });
    }
    text.swap(bg_->text);
    pieces.swap(bg_->pieces);
    echo.swap(bg_->echo);
    const std::uint64_t upTo = bg_->queued;
    hold.unlock();
    std::size_t from = 0;
    for (const Piece& piece : pieces) {
      putPiece(std::string_view(text).substr(from, piece.end - from), piece.kind);
      from = piece.end;
    }
    flush();
    if (!echo.empty()) {
      std::fwrite(echo.data(), 1, echo.size(), stdout);
      std::fflush(stdout);
    }
    text.clear();
    pieces.clear();
    echo.clear();
    hold.lock();
    bg_->done = upTo;
    bg_->written.notify_all();
  }
}
