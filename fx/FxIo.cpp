/*
 * Formats printf-style text and sends it to standard output or a debug log file, or gathers it in
 * two strings when the object was made for capturing. Printing and logging both expand their
 * arguments through one helper before choosing the destination. Logging also counts its lines and
 * reopens the file, which empties it, when the limit is passed.
 */
#include "FxIo.h"

#include <cstdarg>
#include <cstring>

namespace fx {

namespace {

constexpr int kDebugLines = 999;

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and leaves ap for the second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  return s;
}

}  // namespace

FxIo::FxIo() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  reopenLog();
}

FxIo::FxIo(Capture) : capture_(true) {}

FxIo::~FxIo() {
  if (debug_) std::fclose(debug_);
}

void FxIo::reopenLog() {
  if (debug_) std::fclose(debug_);
  debug_ = std::fopen("fx.log", "w");
  if (!debug_) debug_ = std::fopen("/dev/null", "w");
}

void FxIo::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  if (capture_) {
    printed += s;
    return;
  }
  std::fputs(s.c_str(), stdout);
}

void FxIo::log(const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  if (capture_) {
    logged += std::string(base) + " - " + std::to_string(line) + ": " + s + "\n";
    return;
  }
  if (++debug_lines > kDebugLines) {
    // The line that trips the limit is written to the new file.
    debug_lines = 0;
    reopenLog();
  }
  if (!debug_) return;
  std::fprintf(debug_, "%s - %d: %s\n", base, line, s.c_str());
  std::fflush(debug_);
}

void FxIo::flush() {
  if (!capture_) std::fflush(stdout);
}

}  // namespace fx
