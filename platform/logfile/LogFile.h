// A text log file with a byte limit.
//
// An output stream bound to one file, opened for appending. checkLogSize(),
// called by the owner after writing, applies the limit: when the file has
// reached it, the file is renamed to the same name with ".old" appended
// (replacing an older one) and a new, empty file is started. The path is used
// as given (callers pass it through qel::qelPath()); missing folders above
// the file are created.
//
// Only a regular file is written, at every open (the first and each one
// after a rotation): a FIFO at the name would hold the open or its writes
// for good, a symbolic link would send the lines wherever it points. Such a
// name is refused at once, no link followed, and the log stays closed
// (is_open() false; its lines are dropped), as a file that cannot be
// opened leaves it.
//
// writeLine() writes one record (a line break added) and applies the limit;
// a record may be given in parts, which are written one after the other
// without being joined first, and writeLines() writes several records in
// one call (in the background: one take of the queue's lock for all).
// By default it writes straight through, on the caller's thread. After
// writeInBackground() it only queues the record: a writer thread of the
// object's own writes the queued records in their order, as many as have
// gathered in one write, applying the limit after each record exactly as a
// direct write would. After a batch the writer looks for more records for a
// millisecond before it sleeps, so a process that logs steadily does not
// have to wake it for each batch. The queue holds sixteen megabytes at most: a record
// that finds it full waits until the writer thread has taken it, so a
// process that logs faster than the file takes its lines is held to the
// file's pace. drain() returns once every record queued before it
// is in the file (callers make it before the process ends). A file whose
// records are written in the background takes writeLine() and drain() from
// any thread; nothing else may write it then.
//
// Not thread safe otherwise: each object is used by one thread or under its
// owner's lock. The background queue's lock: README "Locks".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "QelFile.h"

class LogFile : public std::ostream {
 public:
  // `mode` is kept for the callers' signature; the file is always appended.
  LogFile(int mode, const char* path);
  LogFile(int mode, const std::string& path) : LogFile(mode, path.c_str()) {}
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool is_open() const { return file_.isOpen(); }
  // Writes what the stream holds and closes the file.
  void close();
  // Closes the file and opens it again at its name, as the constructor
  // does (for a direct log only).
  void reopen();

  void setByteLimit(int limit) { byteLimit_.store(limit, std::memory_order_relaxed); }
  int byteLimit() const { return byteLimit_.load(std::memory_order_relaxed); }
  // Rotates the file when it has reached the byte limit; returns 1 when it
  // rotated, 0 otherwise.
  int checkLogSize();
  const std::string& path() const { return path_; }

  // One record and a line break, then the limit; each record queued, when
  // the file is written in the background, with a copy of it sent to
  // standard output when `echo` is set.
  void writeLine(std::string_view record, bool echo = false);
  // One record made of `parts` in their order (as writeLine of their join).
  void writeLine(std::initializer_list<std::string_view> parts, bool echo = false);
  // `count` records in their order, as as many writeLine calls; nothing
  // written by another thread comes between them.
  void writeLines(const std::string_view* records, std::size_t count, bool echo = false);
  // Text as it is (line breaks its own), without the limit: the owner
  // applies it with checkLogSize, which is queued behind it in the
  // background (and then returns 0).
  void writeText(std::string_view text);
  // Starts the writer thread (once; later calls do nothing).
  void writeInBackground();
  bool inBackground() const { return bg_ != nullptr; }
  void drain();
  // The most bytes (text and record marks) the background queue holds: a
  // record that does not fit waits for room. A record larger than the
  // bound is queued alone. The queue and the batch being written each keep
  // up to this much room, so a burst costs at most about twice it, and every
  // busy log keeps both for the rest of the run (a daemon's few busy logs,
  // megabytes of its resident memory). Half a megabyte is half a
  // millisecond or so of the writer's work: still large batches, and
  // writers wait for room no more often than with twice it.
  static constexpr std::size_t kDefaultQueueBound = std::size_t{1} << 19;
  void setQueueBound(std::size_t bytes) { queueBound_.store(bytes, std::memory_order_relaxed); }
  std::size_t queueBound() const { return queueBound_.load(std::memory_order_relaxed); }
  // Records waiting for room in the background queue at the moment.
  int blockedWriters() const;

 private:
  // What the writer does after a piece: apply the limit (a line), nothing
  // (text), or only apply the limit (a queued checkLogSize).
  enum class Kind : std::uint8_t { Line, Text, Check };
  struct Piece;
  struct Background;
  void openFile();
  // Queues one piece made of `parts` (a line break added to a line);
  // `echo` only for lines.
  void queue(const std::string_view* parts, std::size_t count, Kind kind, bool echo);
  void queue(std::string_view bytes, Kind kind, bool echo) { queue(&bytes, 1, kind, echo); }
  // With the queue's lock held: waits until `adds` more bytes fit (or the
  // queue is empty).
  void waitForRoomLocked(std::size_t adds);
  // With the queue's lock held: queues one piece of `adds` bytes; true when
  // the writer thread sleeps and is to be woken for it.
  bool appendLocked(const std::string_view* parts, std::size_t count, std::size_t adds, Kind kind, bool echo);
  // A record straight into the file, on the caller's thread.
  void writeDirect(const std::string_view* parts, std::size_t count, bool echo);
  // Writes a batch's pieces (`text` holds their bytes, each piece's end an
  // offset into it) and applies the limit after each piece, as its kind
  // says, by the bytes counted since the file was opened. The writer's own.
  void putPieces(std::string_view text, const std::vector<Piece>& pieces);
  // Renames the file to ".old" and starts a new one.
  void rotate();
  // Flushes the stream; the open file's size (0 when none is open).
  std::streamoff fileSize();
  void writerLoop();
  std::string path_;
  qel::RegularFile file_;
  qel::FileOutBuf buf_{file_};     // the stream's buffer, over file_
  std::atomic<int> byteLimit_{0};  // 0: no limit
  std::atomic<std::size_t> queueBound_{kDefaultQueueBound};
  std::streamoff size_ = 0;        // the file's size, counted by putPieces
  std::unique_ptr<Background> bg_;
};
