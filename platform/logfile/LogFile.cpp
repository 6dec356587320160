#include "LogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "Condition.h"
#include "Mutex.h"
#include "QelEnv.h"
#include "TimeScale.h"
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
  Condition taken{lock};    // the writer took the queue (room for more)
  std::string text;           // guarded by lock
  std::vector<Piece> pieces;  // guarded by lock
  std::string echo;           // guarded by lock
  std::uint64_t queued = 0;   // guarded by lock; records queued so far
  std::uint64_t done = 0;     // guarded by lock; records in the file so far
  int waiters = 0;            // guarded by lock; drains waiting
  int blocked = 0;            // guarded by lock; queuers waiting for room
  bool sleeping = false;      // guarded by lock; the writer waits for a record, with no time limit
  bool stop = false;          // guarded by lock
  std::thread writer;
};

namespace {
// How long the writer lets records gather after the first of a batch, and
// how long it looks for more after a batch before it sleeps until woken,
// in microseconds. Not a wait of the system's own, only how soon a line
// reaches the file, so real time whatever the time scale: a scaled one
// would make a time-scaled daemon wake its writers many times as often.
constexpr long kGatherUsec = 1000;
TimeVal gatherTime() {
  const auto usec = static_cast<long>(static_cast<double>(kGatherUsec) * tuvo::timeScale());
  return TimeVal(usec / 1000000, usec % 1000000);
}
std::size_t queuedBytes(const std::string& text, std::size_t pieces, std::size_t pieceSize) {
  return text.size() + pieces * pieceSize;
}
}  // namespace

LogFile::LogFile(int /*mode*/, const char* path) : std::ostream(nullptr), path_(path ? path : "") {
  rdbuf(&buf_);
  openFile();
}

LogFile::~LogFile() {
  if (bg_) {
    {
      Guard hold(bg_->lock);
      bg_->stop = true;
    }
    bg_->more.signal();
    bg_->writer.join();
  }
  flush();
}

void LogFile::openFile() {
  qel::makeParentDirs(path_);
  // Created as a stream would create it; only a regular file is kept.
  file_.openAppend(path_, 0666);
  buf_.restart();
  clear();
  size_ = fileSize();
}

void LogFile::close() {
  flush();
  file_.close();
}

void LogFile::reopen() {
  close();
  openFile();
}

std::streamoff LogFile::fileSize() {
  flush();
  struct stat st {};
  if (!is_open() || ::fstat(file_.fd(), &st) != 0) return 0;
  return st.st_size;
}

int LogFile::checkLogSize() {
  if (bg_) {
    queue({}, Kind::Check, false);
    return 0;
  }
  if (byteLimit() <= 0 || !is_open()) return 0;
  if (fileSize() < byteLimit()) return 0;
  rotate();
  return 1;
}

void LogFile::rotate() {
  close();
  std::string old = path_ + ".old";
  // The older file goes first: a rename over an existing file makes the
  // file system write the renamed file's data out at once, which here is
  // every rotation's twenty megabytes on the writing thread.
  ::unlink(old.c_str());
  std::rename(path_.c_str(), old.c_str());
  // Whatever stands at the name now (the rename may have failed, or
  // something was put there since) is opened only if it is a regular file.
  openFile();
}

void LogFile::putPieces(std::string_view text, const std::vector<Piece>& pieces) {
  // Bytes go out in spans as long as the limit allows: a span ends only at
  // the record that brings the file to the limit, which is where a direct
  // write would rotate.
  const int limit = byteLimit();
  std::size_t from = 0;  // start of the span not yet written
  std::size_t start = 0;  // start of the current piece
  for (const Piece& piece : pieces) {
    size_ += static_cast<std::streamoff>(piece.end - start);
    start = piece.end;
    if (piece.kind == Kind::Text || limit <= 0 || size_ < limit || !is_open()) continue;
    write(text.data() + from, static_cast<std::streamsize>(piece.end - from));
    from = piece.end;
    rotate();
  }
  if (from < text.size()) write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

void LogFile::writeDirect(const std::string_view* parts, std::size_t count, bool echo) {
  for (std::size_t i = 0; i < count; ++i) write(parts[i].data(), static_cast<std::streamsize>(parts[i].size()));
  put('\n');
  flush();
  checkLogSize();
  if (echo) {
    for (std::size_t i = 0; i < count; ++i) std::fwrite(parts[i].data(), 1, parts[i].size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void LogFile::writeLine(std::string_view record, bool echo) {
  if (!bg_) writeDirect(&record, 1, echo);
  else queue(&record, 1, Kind::Line, echo);
}

void LogFile::writeLine(std::initializer_list<std::string_view> parts, bool echo) {
  if (!bg_) writeDirect(parts.begin(), parts.size(), echo);
  else queue(parts.begin(), parts.size(), Kind::Line, echo);
}

void LogFile::writeLines(const std::string_view* records, std::size_t count, bool echo) {
  if (count == 0) return;
  if (!bg_) {
    for (std::size_t i = 0; i < count; ++i) writeDirect(&records[i], 1, echo);
    return;
  }
  std::size_t adds = 0;
  for (std::size_t i = 0; i < count; ++i) adds += records[i].size() + 1;
  bool wake = false;
  {
    // Room for all of them at once: no other writer's record comes between.
    Guard hold(bg_->lock);
    waitForRoomLocked(adds + count * sizeof(Piece));
    for (std::size_t i = 0; i < count; ++i)
      wake = appendLocked(&records[i], 1, records[i].size() + 1, Kind::Line, echo) || wake;
  }
  if (wake) bg_->more.signal();
}

void LogFile::writeText(std::string_view text) {
  if (!bg_) {
    write(text.data(), static_cast<std::streamsize>(text.size()));
    flush();
    return;
  }
  queue(&text, 1, Kind::Text, false);
}

void LogFile::queue(const std::string_view* parts, std::size_t count, Kind kind, bool echo) {
  std::size_t adds = kind == Kind::Line ? 1 : 0;
  for (std::size_t i = 0; i < count; ++i) adds += parts[i].size();
  bool wake;
  {
    Guard hold(bg_->lock);
    waitForRoomLocked(adds);
    wake = appendLocked(parts, count, adds, kind, echo);
  }
  // Only a piece that finds the writer asleep wakes it: the rest join the
  // batch it gathers or looks for.
  if (wake) bg_->more.signal();
}

void LogFile::waitForRoomLocked(std::size_t adds) {
  const std::size_t bound = queueBound();
  auto full = [&] {
    return !bg_->pieces.empty() && queuedBytes(bg_->text, bg_->pieces.size(), sizeof(Piece)) + adds > bound;
  };
  if (!full()) return;
  // No room: cut the writer's gathering short and wait until it has taken
  // the queue. The records join the next batch, behind the ones queued.
  // Records larger than the bound go into an empty queue.
  ++bg_->blocked;
  bg_->more.signal();
  while (full()) bg_->taken.wait();
  --bg_->blocked;
}

bool LogFile::appendLocked(const std::string_view* parts, std::size_t count, std::size_t adds, Kind kind,
                           bool echo) {
  const std::size_t bound = queueBound();
  const bool first = bg_->pieces.empty();
  const bool wake = bg_->sleeping;
  bg_->sleeping = false;
  // Grow the text no further than the bound needs (the string's own
  // doubling could take twice it, kept for the rest of the run). A
  // string's reserve rounds up to twice its room, which may pass the bound,
  // and the writer drops such a buffer after its batch, so that every
  // batch would fault in fresh pages: the new room is made exactly, and
  // the two buffers keep it from batch to batch.
  const std::size_t need = bg_->text.size() + adds;
  if (need > bg_->text.capacity() && need <= bound) {
    std::string grown;
    grown.reserve(std::min(bound, std::max(need, 2 * bg_->text.capacity())));
    grown.append(bg_->text);
    bg_->text.swap(grown);
  }
  for (std::size_t i = 0; i < count; ++i) bg_->text.append(parts[i]);
  if (kind == Kind::Line) bg_->text.push_back('\n');
  if (kind == Kind::Text && !first && bg_->pieces.back().kind == Kind::Text)
    bg_->pieces.back().end = bg_->text.size();  // text after text: one piece
  else
    bg_->pieces.push_back({bg_->text.size(), kind});
  if (echo) {
    for (std::size_t i = 0; i < count; ++i) bg_->echo.append(parts[i]);
    bg_->echo.push_back('\n');
  }
  ++bg_->queued;
  return wake;
}

void LogFile::writeInBackground() {
  if (bg_) return;
  size_ = fileSize();
  bg_ = std::make_unique<Background>();
  bg_->writer = std::thread([this] { writerLoop(); });
}

int LogFile::blockedWriters() const {
  if (!bg_) return 0;
  Guard hold(bg_->lock);
  return bg_->blocked;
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
    if (!bg_->stop && bg_->pieces.empty()) {
      // A moment's look for the next records before sleeping: while a
      // process logs steadily they are taken up from here, and the thread
      // that logs them never has to wake this one.
      TimeVal look = gatherTime();
      bg_->more.wait(&look);
    }
    bool woken = false;
    while (!bg_->stop && bg_->pieces.empty()) {
      bg_->sleeping = true;
      bg_->more.wait();
      woken = true;
    }
    bg_->sleeping = false;
    if (bg_->pieces.empty()) return;  // asked to end, and nothing is left
    if (woken && !bg_->stop && bg_->waiters == 0 && bg_->blocked == 0) {
      // A moment for the records that follow the first to gather, so that
      // a busy process wakes the writer about once per gathering rather
      // than once per record; a drain or the end cuts it short (so may a
      // spurious wake: the batch is only written sooner).
      TimeVal gather = gatherTime();
      bg_->more.wait(&gather);
    }
    text.swap(bg_->text);
    pieces.swap(bg_->pieces);
    echo.swap(bg_->echo);
    const std::uint64_t upTo = bg_->queued;
    if (bg_->blocked > 0) bg_->taken.broadcast();
    bg_->lock.release();
    putPieces(text, pieces);
    flush();
    if (!echo.empty()) {
      std::fwrite(echo.data(), 1, echo.size(), stdout);
      std::fflush(stdout);
    }
    text.clear();
    pieces.clear();
    echo.clear();
    // A record larger than the bound leaves no such buffer behind.
    if (text.capacity() > queueBound()) std::string().swap(text);
    if (echo.capacity() > queueBound()) std::string().swap(echo);
    bg_->lock.acquire();
    bg_->done = upTo;
    bg_->written.broadcast();
  }
}
