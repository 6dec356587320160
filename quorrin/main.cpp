// quorrin: the console client of the daemon's external interface.
#include <cstdio>

#include "ExtClnt.h"
#include "ExtClntTrace.h"
#include "Quorrin.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  ExtClntTrace ExtTR_clnt;
  XFER_MSG ext_msg = initialExtMsg();
  ExtClnt orvExt(ext_msg, ExtTR_clnt, stdout);
  int status = quorrin::quorrinMain(argc, argv, orvExt, stdout);
  std::fflush(stdout);
  return status;
}
