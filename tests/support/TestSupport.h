// Helpers shared by the tests: a temporary QEL_ROOT, child processes with
// their own environment and captured output, free loopback ports, files.
//
// Not thread safe; a test uses them from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvtest {

// Path of a program built into build/bin.
std::string binPath(const std::string& program);

// A fresh folder under /tmp, removed with everything in it on destruction.
// It becomes QEL_ROOT for children started with its env().
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // dir() + path ("/var/qel/log/x" -> "<dir>/var/qel/log/x").
  std::string path(const std::string& path) const;
  // Writes a file below the root, creating its folders.
  void write(const std::string& path, const std::string& text) const;

 private:
  std::string dir_;
};

std::string readFile(const std::string& path);  // "" when missing
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& text);  // creates folders

// A loopback TCP port that was free a moment ago, from 20000-32000, below
// the kernel's own range (where listeners that bind port 0 land); no other
// call, of this test program or of another one running meanwhile, gets it
// while this program runs.
int freePort();
// Whether a TCP socket of this machine listens on `port` (read from
// /proc/net/tcp, without connecting to it).
bool listensOn(int port);
// A TCP client of `port` on 127.0.0.1, bound first to `source` when given
// (another loopback address, to look like another host); -1 when the
// socket, bind or connect fails. Close-on-exec; the caller closes it.
int connectLoopback(int port, const char* source = nullptr);

// A child process with captured standard output and error.
class Child {
 public:
  // argv[0] is the program path; env entries are added to (or replace in)
  // this process's environment.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();  // kills (SIGKILL) and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Waits for the exit; returns the exit status, 128+signal for a signal, or
  // nullopt when the time ran out (the child keeps running).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool running();
  void signal(int sig);
  // Interrupts a child still running (SIGINT) and waits for its exit, as
  // wait() does.
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // What the child wrote so far (reads what the pipes hold now).
  std::string out();
  std::string err();

 private:
  void drain();
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// How many times `what` occurs in `text`, overlapping ones included.
int countOf(const std::string& text, const std::string& what);

// The lines of a link table dump (`quorrin dump -l`), by their first four
// numbers ("frame cage chip port"); other lines are left out.
std::map<std::string, std::string> linkTableRows(const std::string& dump);
// The status word of a link table line (its tenth field); -1 when the
// line is not one.
int linkStatusOf(const std::string& line);

// Counts a text in a log that grows and that LogFile renames to
// "<path>.old" at its byte limit (removing the older ".old"): each count()
// reads only what was added since the last one, so that a long log is not
// read again and again. The file is read through a descriptor held from
// one count() to the next, so a file renamed and even removed meanwhile is
// read to its end before the new one; a file that came and went between two
// counts is read as "<path>.old" when it is still there. A match is not
// counted twice; one that spans a renaming is missed.
class LogCounter {
 public:
  LogCounter(std::string path, std::string text);
  ~LogCounter();
  LogCounter(const LogCounter&) = delete;
  LogCounter& operator=(const LogCounter&) = delete;
  int count();

 private:
  // Counts what the held file has beyond `offset_`.
  void readHeld();
  // Counts a whole file that was never held.
  void readWhole(const std::string& path);
  void scan(const char* data, std::size_t n);

  std::string path_, text_, carry_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t inode_ = 0;  // of the held file
  int found_ = 0;
};

// User plus system CPU time of a process so far, in clock ticks; -1 when
// it cannot be read.
long cpuTicks(int pid);

// Polls `cond` every 10 ms until it holds or the time runs out.
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `f` in a forked child of this (single-threaded) test and gives its
// result (0-255), or nullopt when it did not end within `timeout` (the
// child is then killed): for code that must not block or run away.
std::optional<int> inChild(const std::function<int()>& f,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvtest
