/*
 * Reads the environment anew on each call, an unset or empty variable giving way to the default,
 * and creates parent folders.
 */
#include "QelEnv.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace qel {

std::string qelPath(const std::string& path) {
  const char* root = std::getenv("QEL_ROOT");
  if (root == nullptr || *root == '\0') return path;
  // A root of "/tmp/q/" loses its slash, so "/var/x" gives "/tmp/q/var/x"; a root of "/" becomes
  // empty and leaves that path unchanged.
  std::string out(root);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (path.empty() || path.front() != '/') out.push_back('/');
  return out + path;
}

int makeParentDirs(const std::string& path) {
  // Starting at 1 skips the leading slash: "/a/b/c" makes "/a", then "/a/b", but not "/a/b/c"
  // itself.
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

static int portFrom(const char* var, int fallback) {
  const char* text = std::getenv(var);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // Text after the digits spoils the number: "80x" gives the fallback, as do 0 and 65536.
  if (errno != 0 || *end != '\0' || value <= 0 || value > 65535) return fallback;
  return static_cast<int>(value);
}

int hwServerPort() { return portFrom("QEL_HWSERVER_PORT", kHwServerPort); }
int extPort() { return portFrom("QEL_EXT_PORT", kExtPort); }
int tracePort() { return portFrom("QEL_TRACE_PORT", kTracePort); }

std::string hwServerHost(const std::string& ownName) {
  const char* host = std::getenv("QEL_HWSERVER_HOST");
  return host == nullptr || *host == '\0' ? ownName : std::string(host);
}

}  // namespace qel
