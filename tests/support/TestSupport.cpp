#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvtest {

std::string binPath(const std::string& program) { return std::string(ORV_BIN_DIR_DEFAULT) + "/" + program; }

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/orvtest.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TempRoot::path(const std::string& p) const { return dir_ + (p.empty() || p[0] != '/' ? "/" : "") + p; }

void TempRoot::write(const std::string& p, const std::string& text) const { writeFile(path(p), text); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Ports are drawn below the kernel's ephemeral range (32768 and up on
// Linux), so the outgoing connections of other tests running in parallel
// cannot take a port between the moment it is found free and its use.
//
// A port found free is not bound yet: the daemon binds it later, and a
// port given as one nothing listens on is never bound at all. So that two
// test programs running at the same time never get the same port, each
// port handed out stays reserved for the life of this process: a lock on
// its byte of one file that every test program shares, an open file
// description lock, which the kernel drops when the process ends however
// it ends. Within the process, a port is handed out once.
namespace {

constexpr const char* kPortLocks = "/tmp/orvtest-ports.lock";

bool reservePort(int port) {
  static std::set<int> handedOut;
  static int locks = -2;  // -2: not opened yet; -1: cannot be: no lock
  if (handedOut.count(port) != 0) return false;
  if (locks == -2) {
    locks = ::open(kPortLocks, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Another user's file: readable and writable by all, as it was made.
    if (locks >= 0) ::fchmod(locks, 0666);
  }
  if (locks >= 0) {
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = port;
    l.l_len = 1;
    if (::fcntl(locks, F_OFD_SETLK, &l) != 0) return false;  // another test program's
  }
  handedOut.insert(port);
  return true;
}

}  // namespace

int freePort() {
  static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7919u ^
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = pick(rng);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free && reservePort(port)) return port;
  }
  throw std::runtime_error("no free port");
}

bool listensOn(int port) {
  // Lines "sl local_address rem_address st ...": the local address as
  // HEXADDR:HEXPORT, the state 0A for a listener.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    char local[64], remote[64];
    unsigned state = 0;
    if (std::sscanf(line.c_str(), " %*s %63s %63s %x", local, remote, &state) != 3 || state != 0x0A) continue;
    const char* colon = std::strchr(local, ':');
    if (colon != nullptr && std::strtol(colon + 1, nullptr, 16) == port) return true;
  }
  return false;
}

int connectLoopback(int port, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != nullptr) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &src.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dst.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy(argv);
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(args[0], args.data(), envp.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
  ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void Child::drain() {
  char buf[4096];
  for (auto [fd, sink] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
    if (fd < 0) continue;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      sink->append(buf, static_cast<size_t>(n));
    }
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    drain();
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    ::poll(fds, 2, 10);
  }
  drain();
  return status_;
}

bool Child::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void Child::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> Child::stop(std::chrono::milliseconds timeout) {
  if (!running()) return status_;
  signal(SIGINT);
  return wait(timeout);
}

std::string Child::out() {
  drain();
  return out_;
}

std::string Child::err() {
  drain();
  return err_;
}

long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> inChild(const std::function<int()>& f, std::chrono::milliseconds timeout) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ::_exit(f() & 0xff);
  int st = 0;
  const bool ended = waitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, timeout);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return std::nullopt;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

LogCounter::LogCounter(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}

LogCounter::~LogCounter() {
  if (fd_ >= 0) ::close(fd_);
}

void LogCounter::scan(const char* data, std::size_t n) {
  const std::string text = carry_ + std::string(data, n);
  for (auto at = text.find(text_); at != std::string::npos; at = text.find(text_, at + text_.size())) ++found_;
  // A tail that may hold the start of the next match; never a whole one.
  const std::size_t keep = std::min(text.size(), text_.empty() ? 0 : text_.size() - 1);
  carry_ = text.substr(text.size() - keep);
}

void LogCounter::readHeld() {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset_));
    if (n <= 0) return;
    offset_ += static_cast<std::uint64_t>(n);
    scan(buf.data(), static_cast<std::size_t>(n));
  }
}

void LogCounter::readWhole(const std::string& path) {
  const int held = fd_;
  const std::uint64_t offset = offset_;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) {
    carry_.clear();
    offset_ = 0;
    readHeld();
    ::close(fd_);
  }
  fd_ = held;
  offset_ = offset;
}

int LogCounter::count() {
  // The name first: a file renamed after this look is still read to its
  // end through the descriptor, and found renamed at the next count().
  struct stat named{};
  const bool there = ::stat(path_.c_str(), &named) == 0;
  if (fd_ >= 0) {
    readHeld();
    if (!there || static_cast<std::uint64_t>(named.st_ino) == inode_) return found_;
    // Renamed at its limit, so complete: the file between it and the
    // current one, if any, is the ".old" one now.
    ::close(fd_);
    fd_ = -1;
    struct stat old{};
    const std::string oldPath = path_ + ".old";
    if (::stat(oldPath.c_str(), &old) == 0 && static_cast<std::uint64_t>(old.st_ino) != inode_ &&
        old.st_ino != named.st_ino)
      readWhole(oldPath);
  }
  if (!there) return found_;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return found_;
  struct stat held{};
  ::fstat(fd_, &held);
  inode_ = static_cast<std::uint64_t>(held.st_ino);
  offset_ = 0;
  carry_.clear();
  readHeld();
  return found_;
}

std::map<std::string, std::string> linkTableRows(const std::string& dump) {
  std::map<std::string, std::string> rows;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    unsigned f, c, chip, port;
    if (std::sscanf(line.c_str(), "%u %u %u %u", &f, &c, &chip, &port) == 4)
      rows[std::to_string(f) + " " + std::to_string(c) + " " + std::to_string(chip) + " " + std::to_string(port)] =
          line;
  }
  return rows;
}

int linkStatusOf(const std::string& line) {
  unsigned v[10];
  int riser;
  if (std::sscanf(line.c_str(), "%u %u %u %u %d %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &riser, &v[5], &v[6],
                  &v[7], &v[8], &v[9]) != 10)
    return -1;
  return static_cast<int>(v[9]);
}

}  // namespace orvtest
