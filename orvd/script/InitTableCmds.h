// CLEARLIDS, WRITESMA and READSMA: the bring-up's adapter-table routines
// for the CEC that SET chose (its frame and cage), reached through the
// run's ScriptTables. CLEARLIDS and WRITESMA queue their requests through
// the bring-up's own packet library and wait for nothing, so the output
// file gets nothing from them; READSMA reads the adapter init table with
// the command's own packet library and has each good read printed into the
// init log. Numbers on their lines are ignored.
#pragma once

#include <vector>

#include "Command.h"

class ClearLIDS : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // ignores them; 0
  int execute(std::vector<int> args) override;
};

class WriteSmaCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  // -1 (the script stops) when the table storage can't be had; 1 (the
  // script goes on) when the test file can't be read.
  int execute(std::vector<int> args) override;
};

class ReadSmaCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  // Nine reads of the adapter init table, unopened: the eight time-of-day
  // entries, then eight groups of fourteen entries; -1 at once when a reply
  // wait fails.
  int execute(std::vector<int> args) override;
};
