#include "ControlCmds.h"

#include <chrono>
#include <ostream>

#include "MSG.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "ScriptState.h"
#include "TimeScale.h"

int CommentCmd::execute(std::vector<int>) { return 0; }

int SetCmd::getargs(std::vector<int> args) {
  if (args.size() < 2) return 1;
  ScriptState& s = state();
  s.frame = static_cast<unsigned int>(args[0]);
  s.cage = static_cast<unsigned int>(args[1]);
  s.testloc.setFrame(s.frame & 0xFFF);
  s.testloc.setUid(s.cage & 0xFF);
  out() << std::dec << "args.size = " << args.size() << '\n';
  if (args.size() >= 3) {
    s.testloc.setChip(static_cast<unsigned int>(args[2]) & 0xF);
    out() << "Chip set to " << s.testloc.chip() << '\n';
  } else {
    s.testloc.setChip(0);
    out() << "Chip is zero\n";
  }
  return 0;
}

int SetCmd::execute(std::vector<int> args) {
  getargs(args);
  out() << std::dec << "Frame - " << state().frame << " Cage - " << state().cage << '\n';
  return 0;
}

int SleepCmd::getargs(std::vector<int> args) {
  if (args.empty()) return 1;
  secs = args[0];
  return 0;
}

int SleepCmd::execute(std::vector<int> args) {
  if (getargs(args) != 0) {
    out() << "SLEEP needs a number of seconds; nothing done\n";
    return 0;
  }
  out() << std::dec << "Sleep " << secs << "seconds\n";
  out().flush();
  // The daemon's shutdown ends the wait, and the script.
  return exitArrived(tuvo::scaled(std::chrono::seconds(static_cast<unsigned int>(secs)))) ? -1 : 0;
}

int LoopCmd::getargs(std::vector<int> args) {
  if (args.empty()) return 1;
  state().loops = static_cast<unsigned int>(args[0]);
  return 0;
}

int LoopCmd::execute(std::vector<int> args) {
  if (getargs(args) != 0) {
    out() << "LOOP needs a count; the count stays " << std::dec << state().loops << '\n';
    return 0;
  }
  out() << std::dec << "Loops iterations in now set at " << state().loops << '\n';
  return 0;
}

int ExitCmd::execute(std::vector<int>) {
  out() << "EXITING the ORV Daemon\n";
  pkt.ORVExit();
  return -1;
}

int StopCmd::execute(std::vector<int>) {
  out() << "STOP commands, but keep ORV Daemon running.\n";
  return -1;
}

int QueueCmd::getargs(std::vector<int> args) {
  if (args.size() < 2 || args[0] < 0 || args[0] > 8) return 1;
  const auto type = static_cast<std::uint8_t>(args[1] & 0xFF);
  // The input queue holds the requests in flight: a message there holds
  // its frame and cage (0, 0, where the exit message goes too) and is sent
  // again as a request when its deadline passes; and the exit message
  // would end the input task, which alone turns SIGINT into the shutdown.
  // The exit message ends any other task that takes it, and on the output
  // queue the output loop and with it the daemon.
  if (args[0] == INPUT_MSGQ) return 3;
  // The output queue's messages are sent to the hardware server, all but
  // the exit message, which ends the output loop.
  if (args[0] == OUTPUT_MSGQ && type != QV_ORVEXIT) return 4;
  qid = args[0];
  msgtype = type;
  set = true;
  return 0;
}

int QueueCmd::execute(std::vector<int> args) {
  const int bad = getargs(args);
  if (bad == 3) {
    out() << "QUEUE cannot post to queue 7, which holds the requests in flight; nothing posted\n";
    return 0;
  }
  if (bad == 4) {
    out() << "QUEUE cannot post to queue 0, whose messages go to the hardware server; nothing posted\n";
    return 0;
  }
  if (bad != 0 && !(args.size() < 2 && set)) {
    out() << "QUEUE needs a queue id 0-8 and a message type; nothing posted\n";
    return 0;
  }
  if (post(qid, Notice<MSG>(msgtype)) != 0) return -1;
  out() << std::dec << "ReQueue q#" << qid << " msgtype " << static_cast<unsigned int>(msgtype) << '\n';
  return 0;
}

int EndianCmd::getargs(std::vector<int> args) {
  if (args.size() < 9) return 1;
  format = static_cast<unsigned int>(args[0]);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(args[i + 1] & 0xFF);
  return 0;
}

void EndianCmd::showbytes() {
  std::ostream& o = out();
  o << std::dec;
  for (std::uint8_t b : bytes) o << '[' << static_cast<unsigned int>(b) << ']';
  o << '\n';
}

int EndianCmd::execute(std::vector<int> args) {
  getargs(args);
  showbytes();
  for (const char* f : {"cccccccc", "ssss", "ii", "h"}) {
    PktLib::EndianConvert(bytes, f);
    showbytes();
  }
  return 0;
}
