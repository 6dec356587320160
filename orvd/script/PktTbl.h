// The script interpreter: runs "orvtest.in" line by line, one command
// object per keyword, and writes everything the script produces to
// "orvtest.out" (both in the daemon's working directory, under QEL_ROOT).
//
// One PktTbl per run, built and destroyed by the system task's script
// runner on the system thread; it owns its command objects and the
// messages it set aside, and borrows the state that outlives a run
// (ScriptState), the bring-up's adapter-table routines (ScriptTables) and
// the transport its commands' requests go out on.
// Not thread safe: the system thread alone uses it.
//
// A line is a keyword and hexadecimal numbers. Each line gets an
// "Operation: " line, the command's lines once per repetition and a
// separator; a command that returns -1 stops the script.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelFile.h"

class Command;
class MSG;
class Transport;
struct ScriptState;
class ScriptTables;

class PktTbl {
 public:
  static constexpr const char* Testfile = "orvtest.in";
  static constexpr const char* Outfile = "orvtest.out";

  PktTbl(ScriptState& state, ScriptTables& tables, Transport& link);
  ~PktTbl();
  PktTbl(const PktTbl&) = delete;
  PktTbl& operator=(const PktTbl&) = delete;

  // Enters the command under its keyword; the table owns it.
  void AddFunc(const std::string& keyword, Command* cmd);

  // The whole run: opens both files, runs every line, writes the start and
  // finished lines. Not run at all when something other than a regular
  // file stands at the output file's name (an error line in the daemon
  // log says so).
  void RunTest();
  // The next line into `cmdline`: 0, or 1 at the end of the script (its
  // end, a read error, a line longer than any command can use, or a
  // command that stopped it).
  int ReadRequest();
  // Runs `cmdline`.
  void RunRequestLoop();

  // To the daemon log and the output file.
  void Log(const std::string& text);
  // The output file (a stream that drops everything when it could not be
  // created).
  std::ostream& Out();
  // A line to the output file.
  void Out(const std::string& text);

  ScriptState& state() { return state_; }
  ScriptTables& tables() { return tables_; }
  Transport& link() { return link_; }

  // Keeps a message that arrived during a reply wait and was not its
  // reply; the runner hands them back to the system task after the run.
  void SetAside(MSG* m);
  int SetAsideCount() const { return static_cast<int>(aside_.size()); }
  std::vector<std::unique_ptr<MSG>> TakeSetAside();

  // The line being run and its keyword.
  std::string cmdline;
  std::string cmd_op;

 private:
  ScriptState& state_;
  ScriptTables& tables_;
  Transport& link_;
  std::map<std::string, std::unique_ptr<Command>> mpkt;
  std::vector<std::string> order_;  // keywords in table order
  // The script file and the output file: regular files only, the output
  // file never reached through a symbolic link.
  qel::RegularFile ifile;
  qel::RegularFile ofile;
  qel::FileOutBuf outbuf{ofile};
  std::ostream output{&outbuf};
  std::ostream nowhere{nullptr};
  std::vector<std::unique_ptr<MSG>> aside_;
};
