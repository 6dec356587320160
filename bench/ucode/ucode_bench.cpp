// A DCA and a BPC download against hwsim at time scale 1: wall time beside
// the fixed pauses of the sequence, the rest being the exchanges with the
// hardware server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "Dcf.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "HwsimControl.h"
#include "Pause.h"
#include "TestSupport.h"
#include "UcodeFixtures.h"

// Runs both downloads in turn against one simulated cluster, printing one result line for each
// run.
int main() {
  orvtest::TempRoot root;
  root.write("/b.cluster",
             "frame 2 bpa 0x102 0x103 level 0x3118\n"
             "fru 2 3 0x90 type 0x46 level 0xe423\n"
             "fru 2 3 0x91 type 0x46 level 0xe423\n"
             "fru 2 3 0x98 type 0x52 level 0x0101\n"
             "fru 2 3 0x99 type 0x52 level 0x0101\n");
  // The simulator is started before the setenv calls below, so it is handed its own time scale
  // here; its port, which this process needs, is known only from the running object.
  orvtest::HwsimProcess hw(root, root.path("/b.cluster"), {}, {{"QEL_TIME_SCALE", "1"}});
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  ::setenv("QEL_HWSERVER_PORT", std::to_string(hw.port()).c_str(), 1);
  ::setenv("QEL_TIME_SCALE", "1", 1);
  ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  orvtest::ImageSpec dca, bpc;
  // Each image's level differs from the one the cluster text installs: 0xe523 against 0xe423 here,
  // and 0x3119 against 0x3118 for the BPC.
  dca.level = 0xe523;
  dca.dspLevel = 0x0102;  // the MDA DSP behind the DCA follows
  bpc.level = 0x3119;
  bpc.bigEndian = true;
  orvtest::writeDcfFile(root, "dcaf.img", orvtest::packetImage(dca));
  orvtest::writeDcfFile(root, "bpc.img", orvtest::packetImage(bpc));
  // Each record repeats the level of the image it names, so a level changed above must be changed
  // here too. The types 0x46 and 0xf6 are the keys the runs below look up.
  orvtest::writeDcfFile(root, "dcf.2533",
                        orvtest::dcfFile(0x2533, {orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2),
                                                  orvtest::dcfRecord(0xf6, "bpc.img", 0x3119, 1)}));
  ucode::Dcf dcf(0x2533);
  HwServrComm hws;
  struct Run {
    const char* what;
    unsigned char cage, id;
    int type;
  };
  for (const Run& r : {Run{"DCA (dual FEPROM, 2 sectors)", 3, 0x90, 0x46}, Run{"BPC (single FEPROM, 2 sectors)", 0xFF, 0x80, 0xf6}}) {
    ucode::Fru f(r.cage, r.id, 0x102, 0x103, &hws);
    // Reading the installed level and comparing it come before the clock starts, so only
    // downloadUcode is timed.
    f.retriveUcodeLevel();
    f.mismatch();
    // pausedMs is used as a running total, so its value before the download is subtracted
    // afterwards.
    const std::int64_t paused = ucode::pausedMs();
    const auto start = std::chrono::steady_clock::now();
    const int rc = f.downloadUcode(dcf.getDcfFru(r.type), 0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Pauses are counted in milliseconds and the wall time in seconds. With 95.0 s taken and the
    // total grown by 90000, the line shows 90.0 s of pauses and 5.0 s of exchanges.
    std::printf("%-32s rc %d  %7.1f s  (fixed pauses %7.1f s, exchanges %5.1f s)\n", r.what, rc, took,
                (ucode::pausedMs() - paused) / 1000.0, took - (ucode::pausedMs() - paused) / 1000.0);
  }
  return 0;
}
