// The files written from what the daemon knows: the two test scripts for
// the script interpreter, generated from the ports found at start, and the
// state dump of the queues, tables and process-wide state.
//
// The scripts are written by the main thread at the end of start-up
// discovery, from ORV_Comm::hwconfig, which nothing changes afterwards.
// Their names are relative: they live in the daemon's working directory
// (below QEL_ROOT when that is set). The state dump is written by the
// system thread on request; it formats its text while holding the locks of
// what it reads, in the daemon's lock order (the transfer lock, then each
// queue's or the port table's own lock one at a time, the global log lock
// innermost), and writes the file only after releasing them.
#include <sstream>
#include <string>

#include "MSGQ.h"
#include "Mutex.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "QelEnv.h"

namespace {

constexpr const char* kDumpFile = "/var/qel/log/ORV_Comm.dump";
constexpr const char* kDefaultScript = "orvtest.in";
constexpr const char* kHostScriptPrefix = "orvtest.";

// Adapter index of a CSP device number 0-15; -1: not an adapter.
constexpr int kSmaIndex[16] = {-1, -1, 0, 1, -1, -1, 2, 3, 4, 5, -1, -1, 6, 7, -1, -1};

constexpr unsigned char kSwitchBoardType = 0x46;

void switchBlock(std::ostream& out, const vport_info& r, const fru_info& d) {
  out << "# Test if we can reach each switch.\n"
      << "# Set to frame and slot of a switch.\n"
      << "SET   " << r.frame << "  " << static_cast<unsigned>(d.uid) << '\n'
      << "FRUINFO  90\n"
      << "EEREAD   90\n"
      << "VOLTS   0 1\n"
      << "CURRENT 0 1\n"
      << "# Jtag commands to the route register.\n"
      << "JREAD\t1A\n"
      << "JWRITE\t1A\t12345678\n"
      << "JMULTI\t1A\t11111111  22222222 33333333 44444444 "
      << "55555555  66666666  77777777 88888888\n"
      << "READFSM\n";
}

void adapterBlock(std::ostream& out, int n) {
  out << "# Write a value to the Service Packet Buffer register.\n"
      << "SREAD  " << n << " 22000 \n"
      << "SWRITE " << n << " 22000  11111111\n"
      << "SMASK  " << n << " 22000  ffffffff  ffffffff\n"
      << "SREAD  " << n << " 22000 \n";
}

}  // namespace

std::string ORV_Comm::HostScriptText(const std::list<vport_info>& hw, const std::string& host) {
  std::ostringstream out;
  out << std::hex;
  out << "# testscript for host " << host << '\n';
  for (const vport_info& r : hw) {
    if (r.isabpa) {
      out << "# Read the BPA frame infomation.\n"
          << "GETBPAFRAME " << r.vport << '\n'
          << "SET " << r.frame << "  FF\n"
          << "BPAFRU\n";
      for (const fru_info& d : r.devices)
        if (d.fru == kSwitchBoardType) switchBlock(out, r, d);
    } else {
      out << "# Read the CSP frame infomation.\n"
          << "GETSMAFRAME " << r.vport << '\n'
          << "SET " << r.frame << ' ' << r.cage << '\n'
          << "CECMTMS\n"
          << "CECLOC\n"
          << "# Open the Route table and write and read 8 bytes.\n"
          << "TSIZE\t5\nTROPEN\t5\nTREAD\t5\t0\t8\nTCLOSE\t5\n"
          << "# Open the HW Route table and write and read 8 bytes.\n"
          << "TSIZE\t8005\nTROPEN\t8005\nTREAD\t8005\t0\t8\nTCLOSE\t8005\n"
          << "# Test if we can reach each sma.\n"
          << "SMALINK\n";
      for (const fru_info& d : r.devices)
        if (d.fru < 16 && kSmaIndex[d.fru] >= 0) adapterBlock(out, kSmaIndex[d.fru]);
    }
  }
  out << "EXIT \n";
  return out.str();
}

std::string ORV_Comm::DefaultScriptText(const std::list<vport_info>& hw,
                                        const std::string& host) {
  std::ostringstream out;
  out << std::hex;
  out << "# default script for ZOV " << host << '\n';
  for (const vport_info& r : hw) {
    if (r.isabpa) {
      out << "# Read the BPA frame infomation.\n"
          << "GETBPAFRAME " << r.vport << '\n';
    } else {
      out << "# Read the CSP frame infomation.\n"
          << "GETSMAFRAME " << r.vport << '\n'
          << "SET \t" << r.frame << ' ' << r.cage << '\n'
          << "EGET \t\n"
          << "FGET \t\n"
          << "CECTOD \n"
          << "POLLFREQ\t\n"
          << "TRACELOG\t\n";
    }
  }
  out << "STOP \n";
  return out.str();
}

// A script that cannot be written is not reported: start-up goes on.
void ORV_Comm::DumpHostScript() {
  const std::string host = ORV_Glob::hostname;
  WriteTextFile(qel::qelPath(kHostScriptPrefix + host), HostScriptText(hwconfig, host), false);
}

void ORV_Comm::DumpDefaultScript() {
  WriteTextFile(qel::qelPath(kDefaultScript), DefaultScriptText(hwconfig, ORV_Glob::hostname),
                false);
}

std::string ORV_Comm::StateDumpText(Transport& link) {
  std::ostringstream out;
  // The target table has no lock of its own: it is read under the
  // transfer lock, which also keeps the queues from changing under a send
  // or a receive while they are dumped.
  Guard transfer(link.transferLock());
  for (int q = 0; q < MAX_MSGQ; ++q) {
    out << "MSGQ " << q;
    if (MSGQ* queue = MSGtbl::queue(q)) queue->Dump(out);
  }
  link.ports().Dump(out);
  link.targets().Dump(out);
  {
    Guard log(ORV_Glob::lock);
    ORV_Glob::Dump(out);
  }
  return out.str();
}

int ORV_Comm::WriteStateDump(Transport& link) {
  const std::string text = StateDumpText(link);
  return WriteTextFile(qel::qelPath(kDumpFile), text, false);
}
