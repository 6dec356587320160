#include "LogRegistry.h"

#include <algorithm>
#include <vector>

#include "Mutex.h"
#include "NeverDestroyed.h"

namespace qel {

namespace {

// Never destroyed: a log may be drained by an exit handler after static
// destruction has begun.
struct Registry {
  Mutex lock;
  std::vector<BackgroundLog*> logs;  // in the order they registered
  bool inBackground = false;
};

Registry& registry() {
  static tuvo::NeverDestroyed<Registry> r;
  return *r;
}

}  // namespace

void registerLog(BackgroundLog& log) {
  Registry& r = registry();
  Guard hold(r.lock);
  if (std::find(r.logs.begin(), r.logs.end(), &log) != r.logs.end()) return;
  r.logs.push_back(&log);
  if (r.inBackground) log.writeInBackground();
}

void unregisterLog(BackgroundLog& log) {
  Registry& r = registry();
  Guard hold(r.lock);
  r.logs.erase(std::remove(r.logs.begin(), r.logs.end(), &log), r.logs.end());
}

void writeLogsInBackground() {
  Registry& r = registry();
  Guard hold(r.lock);
  r.inBackground = true;
  for (BackgroundLog* log : r.logs) log->writeInBackground();
}

void drainLogs() {
  Registry& r = registry();
  Guard hold(r.lock);
  // The last opened first: a log's lines about another log come after it.
  for (auto it = r.logs.rbegin(); it != r.logs.rend(); ++it) (*it)->drain();
}

}  // namespace qel
