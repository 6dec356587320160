#include "LogFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "Condition.h"
#include "Mutex.h"
#include "QelEnv.h"
#include "TimeVal.h"

// One queued piece: where its bytes end in the queued text and what
// follows its writing.
struct LogFile::Piece {
  std::size_t end;
  Kind kind;
};

// The queue between the writers and the writer thread: the pieces' bytes
// in order and where each piece ends.
struct LogFile::Background {
  Adaptive_Mutex lock;
  Condition more{lock};     // records queued, or an end asked for
  Condition written{lock};  // a batch is in the file
  std::string text;           // guarded by lock
  std::vector<Piece> pieces;  // guarded by lock
  std::string echo;           // guarded by lock
  std::uint64_t queued = 0;   // guarded by lock; records queued so far
  std::uint64_t done = 0;     // guarded by lock; records in the file so far
  int waiters = 0;            // guarded by lock; drains waiting
  bool stop = false;          // guarded by lock
  std::thread writer;
};

namespace {
// How long the writer lets records gather after the first of a batch, in
// microseconds. Not a wait of the system's own: only how soon a line
// reaches the file.
constexpr long kGatherUsec = 1000;
}  // namespace

LogFile::LogFile(int /*mode*/, const char* path) : path_(path ? path : "") { openFile(); }

LogFile::~LogFile() {
  if (!bg_) return;
  {
    Guard hold(bg_->lock);
    bg_->stop = true;
  }
  bg_->more.signal();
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
    Guard hold(bg_->lock);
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
  if (first) bg_->more.signal();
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
  Guard hold(bg_->lock);
  const std::uint64_t upTo = bg_->queued;
  ++bg_->waiters;
  bg_->more.signal();
  while (bg_->done < upTo) bg_->written.wait();
  --bg_->waiters;
}

void LogFile::writerLoop() {
  std::string text, echo;
  std::vector<Piece> pieces;
  Guard hold(bg_->lock);
  for (;;) {
    while (!bg_->stop && bg_->pieces.empty()) bg_->more.wait();
    if (bg_->pieces.empty()) return;  // asked to end, and nothing is left
    if (!bg_->stop && bg_->waiters == 0) {
      // A moment for the records that follow the first to gather, so that
      // a busy process wakes the writer about once per gathering rather
      // than once per record; a drain or the end cuts it short (so may a
      // spurious wake: the batch is only written sooner).
      TimeVal gather(0, kGatherUsec);
      bg_->more.wait(&gather);
    }
    text.swap(bg_->text);
    pieces.swap(bg_->pieces);
    echo.swap(bg_->echo);
    const std::uint64_t upTo = bg_->queued;
    bg_->lock.release();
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
    bg_->lock.acquire();
    bg_->done = upTo;
    bg_->written.broadcast();
  }
}
