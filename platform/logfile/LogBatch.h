// Lines of one log gathered by one thread and released together.
//
// `qel::LogLines<Copy>` keeps lines in their order: the bytes of each line as
// the log's file takes them and, for a line that has one, its trace copy (a
// `Copy` of the log's own: level, location word, source line, ...) with the
// copy's text, which is the line itself or a text given with it. Lines kept
// this way may be stored and appended to other lines later (a summary's
// lines kept while what they show has not changed).
//
// `qel::LogBatch<Log>` is the one batch of every log: lines (of the log's
// own `Log::Lines`, a LogLines that may add the log's line makers) that the
// log releases in one go, `Log::release(lines, args...)`, at release() or at
// the batch's end. What differs between the logs is in `Log`:
//   Log::Lines          the lines a batch gathers (a LogLines<Log::Copy>)
//   Log::keepsCopies()  asked once, when a batch is made: false drops every
//                       trace copy (nobody would get it)
//   Log::release(lines, args...)
//                       the one write: the log's lock taken once, what is
//                       given back once it is held (a guard), the lines in
//                       one piece, the copies in the lines' order
// and what a user chooses:
//   - a batch made over a spare's lines gathers in the spare's buffers and
//     hands them back, emptied with their room kept, at its end: a walk that
//     runs after every message allocates nothing for its lines;
//   - a batch opened again by its thread (open()/close()) is released when
//     the outermost close comes; which thread holds it is the owner's to
//     know (qel::OpenBatch holds an owner's batch open for a scope).
//
// One thread; not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// A line's trace copy of a log that sends none.
struct NoCopy {};

template <class Copy>
class LogLines {
 public:
  // A line without a trace copy.
  void addLine(std::string_view line) {
    roomForLines();
    text_.append(line);
    ends_.push_back(text_.size());
  }
  // A line whose trace copy has the line's own text.
  void addLine(const Copy& copy, std::string_view line) {
    if (keepCopies_) keepCopy(Entry{copy, text_.size(), line.size(), false});
    addLine(line);
  }
  // A line whose trace copy has a text of its own (bytes, never a format).
  void addLine(const Copy& copy, std::string_view line, std::string_view copyText) {
    if (keepCopies_) {
      keepCopy(Entry{copy, copyText_.size(), copyText.size(), true});
      copyText_.append(copyText);
    }
    addLine(line);
  }
  // A line made in place: `make(text)` appends its bytes to the lines' text.
  template <class Make>
  void makeLine(Make&& make) {
    roomForLines();
    make(text_);
    ends_.push_back(text_.size());
  }
  // The same, with a trace copy of a text of its own.
  template <class Make>
  void makeLine(const Copy& copy, std::string_view copyText, Make&& make) {
    if (keepCopies_) {
      keepCopy(Entry{copy, copyText_.size(), copyText.size(), true});
      copyText_.append(copyText);
    }
    makeLine(std::forward<Make>(make));
  }
  // A line and its copy's text both made in place: `make(text, copyText)`
  // appends the line's bytes to the first and the copy's to the second.
  template <class Make>
  void makeLine(const Copy& copy, Make&& make) {
    const std::size_t begin = copyText_.size();
    makeLine([&](std::string& text) { make(text, copyText_); });
    if (keepCopies_) keepCopy(Entry{copy, begin, copyText_.size() - begin, true});
    else copyText_.resize(begin);
  }
  // Every line of `other` after these.
  void append(const LogLines& other) {
    const std::size_t at = text_.size();
    const std::size_t copyAt = copyText_.size();
    if (keepCopies_) {
      for (Entry e : other.copies_) {
        e.begin += e.ownText ? copyAt : at;
        copies_.push_back(e);
      }
      copyText_.append(other.copyText_);
    }
    text_.append(other.text_);
    for (std::size_t end : other.ends_) ends_.push_back(at + end);
  }

  bool empty() const { return ends_.empty(); }
  // Emptied; the buffers keep their room.
  void clear() {
    text_.clear();
    copyText_.clear();
    ends_.clear();
    copies_.clear();
  }
  // The buffers only: each side keeps whether it keeps copies.
  void swap(LogLines& other) noexcept {
    text_.swap(other.text_);
    copyText_.swap(other.copyText_);
    ends_.swap(other.ends_);
    copies_.swap(other.copies_);
  }
  // Emptied lines give their room back once their text holds more than
  // `bytes` (a batch of a large hand-over).
  void shrinkPast(std::size_t bytes) {
    if (text_.capacity() <= bytes) return;
    std::string().swap(text_);
    std::vector<std::size_t>().swap(ends_);
  }

  // Every line's bytes, in order.
  const std::string& text() const { return text_; }
  std::size_t copyCount() const { return copies_.size(); }
  // f(line) for each line, in order.
  template <class F>
  void forEachLine(F&& f) const {
    std::size_t begin = 0;
    for (std::size_t end : ends_) {
      f(std::string_view(text_).substr(begin, end - begin));
      begin = end;
    }
  }
  // f(copy, text) for each kept trace copy, in the lines' order.
  template <class F>
  void forEachCopy(F&& f) const {
    for (const Entry& e : copies_)
      f(e.copy, std::string_view(e.ownText ? copyText_ : text_).substr(e.begin, e.size));
  }

 protected:
  // False: trace copies are not kept.
  bool keepCopies_ = true;

 private:
  // Room for a few lines' worth at the first line, so that a short batch
  // made afresh grows its buffers at most once.
  void roomForLines() {
    if (ends_.capacity() != 0) return;
    ends_.reserve(8);
    text_.reserve(512);
  }
  struct Entry;
  void keepCopy(const Entry& e) {
    if (copies_.capacity() == 0) {
      copies_.reserve(8);
      copyText_.reserve(512);
    }
    copies_.push_back(e);
  }
  struct Entry {
    Copy copy;
    std::size_t begin;  // in text_, or in copyText_ when ownText
    std::size_t size;
    bool ownText;
  };
  std::string text_;
  std::string copyText_;
  std::vector<std::size_t> ends_;
  std::vector<Entry> copies_;
};

template <class Log>
class LogBatch : public Log::Lines {
 public:
  using Lines = typename Log::Lines;

  LogBatch() { this->keepCopies_ = Log::keepsCopies(); }
  // Gathers in the buffers of `spare` and hands them back at its end.
  explicit LogBatch(Lines& spare) : spare_(&spare) {
    this->swap(spare);
    this->keepCopies_ = Log::keepsCopies();
  }
  ~LogBatch() {
    release();
    if (spare_ != nullptr) this->swap(*spare_);
  }
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Writes the lines through the log and forgets them (`args` are the
  // log's own: a guard to give back once its lock is held, ...).
  template <class... A>
  void release(A&&... args) {
    Log::release(static_cast<Lines&>(*this), std::forward<A>(args)...);
    this->clear();
  }

  // Opened again by its thread: released at the outermost close().
  void open() { ++depth_; }
  // True when this was the outermost close (the batch then released).
  template <class... A>
  bool close(A&&... args) {
    if (depth_ == 0 || --depth_ > 0) return false;
    release(std::forward<A>(args)...);
    return true;
  }
  bool isOpen() const { return depth_ > 0; }

 private:
  Lines* spare_ = nullptr;
  int depth_ = 0;
};

// Holds the batch of `owner` open for a scope: owner->openBatch() when
// made, owner->closeBatch() at its end; nothing for a null owner.
template <class Owner>
class OpenBatch {
 public:
  explicit OpenBatch(Owner* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->openBatch();
  }
  explicit OpenBatch(Owner& owner) : OpenBatch(&owner) {}
  ~OpenBatch() {
    if (owner_ != nullptr) owner_->closeBatch();
  }
  OpenBatch(const OpenBatch&) = delete;
  OpenBatch& operator=(const OpenBatch&) = delete;

 private:
  Owner* owner_;
};

}  // namespace qel
