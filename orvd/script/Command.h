// The base of every script command: its own packet library on SYS_MSGQ, the
// numbers of its line, and the reply wait every command that sends a
// request goes through.
//
// One object per keyword, owned by the run's PktTbl; a command's fields
// keep their values from one line of its keyword to the next within a run.
// Used on the system thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <iosfwd>
#include <vector>

#include "PktLib.h"

class MSG;
class PktTbl;
struct ScriptState;

class Command {
 public:
  explicit Command(PktTbl& tbl);
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Takes the line's numbers into the command's fields; 0, or non-zero for
  // a line with too few numbers where the command says so. The default
  // takes nothing.
  virtual int getargs(std::vector<int> args);
  // Runs the command once: 0 to go on, -1 to stop the script.
  virtual int execute(std::vector<int> args) = 0;

  // Releases the request the command built and waits (30 s, scaled) for its
  // reply on SYS_MSGQ. 0: `reply` holds the reply of type `type` (dumped,
  // with an error line for a non-zero return code; the caller deletes it).
  // -1: the script stops (time-out: the daemon shuts down; the exit
  // message: put back for the system task; a reply of another type to this
  // request). Anything else that arrives meanwhile (a stray request,
  // another console's copy, an older reply) is set aside for the system
  // task, to be handled after the run.
  int validate(MSG*& reply, std::uint8_t type);

  // The end of a command that sent one request: validate, then `lines`
  // with the reply, which is deleted after. -1 when validate stops the
  // script, else 0.
  int complete(std::uint8_t type, const std::function<void(MSG&)>& lines);
  // True (and a refusal line naming the keyword) when the line has fewer
  // than `need` numbers: the command then sends nothing.
  bool tooFew(const std::vector<int>& args, std::size_t need);

  // Waits up to `wait` (real time) for the daemon's exit message on
  // SYS_MSGQ, setting aside anything else that arrives as validate does.
  // True when it came: the line of validate is written and the message put
  // back for the system task; the script is to stop.
  bool exitArrived(std::chrono::microseconds wait);

  // The most messages a script's post leaves in a queue: a post waits
  // while its queue holds more.
  static constexpr int kMostQueued = 1000;

 protected:
  std::ostream& out();
  ScriptState& state();
  // The message's dump as a whole line (or lines) of the output file.
  void writeDump(const MSG& m);
  // SET's location with its chip field replaced by the low 4 bits of `chip`.
  loc_id_t chipLoc(std::uint32_t chip);
  // Hands `m` to queue `qid` (0-8) once the queue holds at most
  // kMostQueued messages. 0; or -1, the message deleted and the script to
  // stop, when the daemon's exit message arrives meanwhile or the queue
  // does not drain within the reply wait (SYS_MSGQ, which nothing reads
  // while the script runs, not at all), with a line saying so.
  int post(int qid, std::unique_ptr<MSG> m);

  PktTbl& tbl;
  PktLib pkt;
};
