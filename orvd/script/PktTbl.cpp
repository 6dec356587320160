/*
 * Runs one script from start to end. The constructor fills the keyword table; RunTest opens both
 * files and then alternates ReadRequest, which puts the next line into cmdline, with
 * RunRequestLoop, which splits it and executes the command. The two share ifile: closing it, at
 * the end of the script, on a read error or when a command stops the run, is what makes the next
 * ReadRequest return 1 and ends the loop. Output text goes through Out(), which drops it while
 * ofile is not open.
 */
#include "PktTbl.h"

#include <cerrno>
#include <chrono>
#include <ios>
#include <sstream>

#include "Command.h"
#include "ControlCmds.h"
#include "InjectCmds.h"
#include "InitTableCmds.h"
#include "BpaCmds.h"
#include "CspCmds.h"
#include "DcaCmds.h"
#include "ScomCmds.h"
#include "TableCmds.h"
#include "MSG.h"
#include "ORV_Glob.h"
#include "QelEnv.h"
#include "ScriptNumbers.h"
#include "ScriptState.h"

namespace {

const std::string kSeparator(74, '-');
// The longest script line taken: far more than the numbers of any command
// (a raw packet of 1,400 bytes written out in full is some 12 KiB).
constexpr std::size_t kLineBytes = 64 * 1024;

// The same six characters as blank() in ScriptNumbers.cpp, so a keyword ends just where the number
// reader can start skipping; change both together.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// The table members are initialized before the body runs, so the commands may be handed *this
// here. Lookup is an exact match: a keyword in lower case is not found.
PktTbl::PktTbl(ScriptState& state, ScriptTables& tables, Transport& link)
    : state_(state), tables_(tables), link_(link) {
  // The comment mark is a keyword like the others and needs a blank after it: "# note" runs
  // CommentCmd, while "#note" is looked up as a keyword of its own.
  AddFunc("#", new CommentCmd(*this));
  AddFunc("SET", new SetCmd(*this));
  AddFunc("SLEEP", new SleepCmd(*this));
  AddFunc("LOOP", new LoopCmd(*this));
  AddFunc("EXIT", new ExitCmd(*this));
  AddFunc("STOP", new StopCmd(*this));
  AddFunc("QUEUE", new QueueCmd(*this));
  AddFunc("ENDIAN", new EndianCmd(*this));
  AddFunc("SWATTN", new SwAttnCmd(*this));
  AddFunc("SMAORV", new SmaORVCmd(*this));
  AddFunc("SMACSP", new SmaCSPCmd(*this));
  AddFunc("NONSMA", new NonSmaCmd(*this));
  AddFunc("SMASTOP", new SmaStopCmd(*this));
  AddFunc("CHKSTOP", new ChkStopCmd(*this));
  AddFunc("MPFATAL", new MpFatalCmd(*this));
  AddFunc("JREAD", new JReadCmd(*this));
  AddFunc("JWRITE", new JWriteCmd(*this));
  AddFunc("JWRITES", new JWritesCmd(*this));
  AddFunc("JMULTI", new JMultiCmd(*this));
  AddFunc("JMASK", new JMaskCmd(*this));
  AddFunc("DUMPI2C", new I2CCmd(*this));
  AddFunc("RISER", new RiserCmd(*this));
  AddFunc("READFSM", new ReadFsmCmd(*this));
  AddFunc("WRITEFSM", new WriteFsmCmd(*this));
  AddFunc("DCARESET", new DcaResetCmd(*this));
  AddFunc("SWSTAT", new SwStatCmd(*this));
  AddFunc("BIST", new BistCmd(*this));
  AddFunc("ATTNCHECK", new AttnCheckCmd(*this));
  AddFunc("ATTNLIST", new AttnListCmd(*this));
  AddFunc("ATTNGET", new AttnGetCmd(*this));
  AddFunc("ATTNSET", new AttnSetCmd(*this));
  AddFunc("LEDCHECK", new LedCheckCmd(*this));
  AddFunc("LEDLIST", new LedListCmd(*this));
  AddFunc("LEDGET", new LedGetCmd(*this));
  AddFunc("LEDSET", new LedSetCmd(*this));
  AddFunc("GETBPAFRAME", new GetBpaFrameCmd(*this));
  AddFunc("SETBPAFRAME", new SetBpaFrameCmd(*this));
  AddFunc("BPAFRU", new BpaFruCmd(*this));
  AddFunc("FRUINFO", new FruInfoCmd(*this));
  AddFunc("EEREAD", new EEReadCmd(*this));
  AddFunc("PWROFF", new PwrOffCmd(*this));
  AddFunc("PWRON", new PwrOnCmd(*this));
  AddFunc("VOLTS", new VoltsCmd(*this));
  AddFunc("CURRENT", new CurrentCmd(*this));
  AddFunc("ENVIRONMENTAL", new EnvironmentalCmd(*this));
  AddFunc("CECNAME", new CecNameCmd(*this));
  AddFunc("CECMTMS", new CecMtmsCmd(*this));
  AddFunc("CECLOC", new CecLocCmd(*this));
  AddFunc("SMALINK", new SmaLinkCmd(*this));
  AddFunc("ORVINFO", new OrvInfoCmd(*this));
  AddFunc("GETSMAFRAME", new GetSmaFrameCmd(*this));
  AddFunc("SETSMAFRAME", new SetSmaFrameCmd(*this));
  AddFunc("SMAVPD", new SmaVpdCmd(*this));
  AddFunc("RESETSMA", new ResetSmaCmd(*this));
  AddFunc("CSPINFO", new CspInfoCmd(*this));
  AddFunc("CECTOD", new CecTodCmd(*this));
  AddFunc("TRACELOG", new TraceLogCmd(*this));
  AddFunc("POLLFREQ", new PollFreqCmd(*this));
  AddFunc("VERIFYLINK", new VerifyLinkCmd(*this));
  AddFunc("TXSERVICEPACKET", new TxServicePacketCmd(*this));
  AddFunc("RXSERVICEPACKET", new RxServicePacketCmd(*this));
  AddFunc("TSIZE", new TSizeCmd(*this));
  AddFunc("TROPEN", new TROpenCmd(*this));
  AddFunc("TWOPEN", new TWOpenCmd(*this));
  AddFunc("TREAD", new TReadCmd(*this));
  AddFunc("TWRITE", new TWriteCmd(*this));
  AddFunc("TCLOSE", new TCloseCmd(*this));
  AddFunc("TERROR", new TErrorCmd(*this));
  AddFunc("SREAD", new SReadCmd(*this));
  AddFunc("SWRITE", new SWriteCmd(*this));
  AddFunc("SMASK", new SMaskCmd(*this));
  AddFunc("EREAD", new EReadCmd(*this));
  AddFunc("EGET", new EGetCmd(*this));
  AddFunc("ESET", new ESetCmd(*this));
  AddFunc("ECLEAR", new EClearCmd(*this));
  AddFunc("FGET", new FGetCmd(*this));
  AddFunc("FSET", new FSetCmd(*this));
  AddFunc("CLEARLIDS", new ClearLIDS(*this));
  AddFunc("WRITESMA", new WriteSmaCmd(*this));
  AddFunc("READSMA", new ReadSmaCmd(*this));
  AddFunc("CSPRAW", new CspRawCmd(*this));
  AddFunc("BPARAW", new BpaRawCmd(*this));
}

// Defaulted here and not in the header, which only declares Command and MSG: the unique_ptr
// members need the complete types to delete them.
PktTbl::~PktTbl() = default;

// Entering a keyword again deletes the earlier command and puts the new one in its place; order_
// keeps the keyword once, at its first position.
void PktTbl::AddFunc(const std::string& keyword, Command* cmd) {
  auto& slot = mpkt[keyword];
  if (!slot) order_.push_back(keyword);
  slot.reset(cmd);
}

// Chosen anew at each call, so a reference obtained before ofile is opened or closed may name the
// wrong stream afterwards.
std::ostream& PktTbl::Out() { return ofile.isOpen() ? output : nowhere; }

void PktTbl::Out(const std::string& text) { Out() << text << '\n'; }

void PktTbl::Log(const std::string& text) {
  ORV_Glob::Log(text);
  Out(text);
}

void PktTbl::SetAside(MSG* m) { aside_.emplace_back(m); }

// The move leaves aside_ empty, so each message has one owner. ScriptRunner::run takes them before
// the table is destroyed, as the destructor would delete the ones still here.
std::vector<std::unique_ptr<MSG>> PktTbl::TakeSetAside() { return std::move(aside_); }

void PktTbl::RunTest() {
  const std::string out = qel::qelPath(Outfile);
  // The output file comes first, so a refused name ends the run before the script is opened or the
  // start line logged.
  if (ofile.openWrite(out, 0664) != 0) {
    // A FIFO, a device, a directory or a link at the name: nothing is
    // written through it, and the script does not run. A file that cannot
    // be created lets the script run with its output lost.
    const int e = errno;
    if (e == qel::kNotRegular || e == ELOOP || e == ENXIO || e == EISDIR) {
      ORV_Glob::Err("SYS_TASK: PktTbl will not write " + std::string(Outfile) + ": " + qel::fileError(e) +
                    "; the script is not run");
      return;
    }
  }
  const bool opened = ifile.openRead(qel::qelPath(Testfile)) == 0;
  // errno is saved at once, because the Log call below may change it.
  const int inError = opened ? 0 : errno;
  Log(">>> PktTbl starting command execution <<<");
  // A missing script is no error: ENOENT gets no line, ReadRequest returns 1 at once, and the run
  // consists of its start and finish lines.
  if (!opened && inError != ENOENT)
    Log("SYS_TASK: PktTbl cannot read " + std::string(Testfile) + ": " + qel::fileError(inError));
  while (ReadRequest() == 0) RunRequestLoop();
  ifile.close();
  Log(">>> PktTbl finished command execution <<<");
  // The stream writes through ofile, so what it still buffers has to go out before the file is
  // closed.
  output.flush();
  ofile.close();
}

int PktTbl::ReadRequest() {
  if (!ifile.isOpen()) return 1;
  // A result of 1 is a line; a negative one is logged as a failure; another value ends the script
  // without a message.
  const int got = ifile.readLine(cmdline, kLineBytes);
  if (got == 1) return 0;
  if (got < 0)
    Log("SYS_TASK: PktTbl could not read " + std::string(Testfile) + " (" + qel::fileError(errno) +
        "); the script ends here");
  ifile.close();
  return 1;
}

void PktTbl::RunRequestLoop() {
  // A line of white space only is skipped like an empty one.
  std::size_t start = 0;
  while (start < cmdline.size() && blank(cmdline[start])) ++start;
  if (start == cmdline.size()) return;
  std::size_t end = start;
  while (end < cmdline.size() && !blank(cmdline[end])) ++end;
  // For "SWRITE 3 10 -1" the keyword is SWRITE and the numbers are 3, 10 (hexadecimal) and -1; the
  // Operation line shows them as "3 10 ffffffff".
  cmd_op = cmdline.substr(start, end - start);
  std::vector<int> args = script::readNumbers(cmdline, end);

  std::ostream& o = Out();
  o << "Operation: " << cmd_op << ' ' << std::hex;
  for (int a : args) o << static_cast<unsigned int>(a) << ' ';
  // The base stays set on a stream, so decimal is restored for the command's own lines.
  o << std::dec << '\n';

  // find and not operator[], which would enter an empty slot for an unknown keyword. Such a line
  // is reported and the script goes on with the next one.
  auto it = mpkt.find(cmd_op);
  if (it == mpkt.end()) {
    Log("SYS_TASK: PktTbl: " + cmd_op + " Is not a valid command to execute!");
    return;
  }
  std::string line = "SYS_TASK: PktTbl is executing command " + cmd_op;
  if (state_.loops > 1) line += " " + std::to_string(state_.loops) + " times";
  ORV_Glob::Log(line);
  // state_.loops is read again before each pass, so a change made by the command counts at once.
  for (unsigned int i = 0; i < state_.loops; ++i) {
    // The daemon's shutdown ends the script, also one whose commands never
    // wait for a reply.
    if (it->second->exitArrived(std::chrono::microseconds(0)) || it->second->execute(args) == -1) {
      Log("SYS_TASK: PktTbl will stop running command and close " + std::string(Testfile));
      Out(kSeparator);
      // Returning drops the repetitions that are left; closing the file keeps ReadRequest from
      // delivering another line.
      ifile.close();
      return;
    }
    // LOOP changes the very count this loop tests. With a count of 1, "LOOP 5" would otherwise
    // find 1 < 5 after its first pass and run itself four more times.
    if (cmd_op == "LOOP") return;
  }
  Out(kSeparator);
}
