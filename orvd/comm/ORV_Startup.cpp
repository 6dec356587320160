/*
 * Sets up the daemon's queues, log and reply hooks behind a once flag.
 */
#include "ORV_Startup.h"

#include <mutex>

#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "ORV_Link.h"

namespace {

// Loads the atomic at each call, so the hook sees later changes.
bool kestrinPMU() { return ORV_Glob::KestrinPMU.load(); }

}  // namespace

void orvStartup() {
  static std::once_flag once;
  std::call_once(once, [] {
    MSGtbl::Init();
    ORV_Glob::openLog();
    installLinkLog();
    setCspReplyHooks(&ORV_Glob::isMyIp, &kestrinPMU);
    setOwnReplyTest(&ORV_Glob::isMyIp);
  });
}
