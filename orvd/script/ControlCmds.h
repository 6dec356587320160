// The commands that steer the script itself: "#", SET, SLEEP, LOOP, EXIT,
// STOP, QUEUE and ENDIAN. None sends a hardware request.
#pragma once

#include <cstdint>

#include "Command.h"

class CommentCmd : public Command {
 public:
  using Command::Command;
  int execute(std::vector<int> args) override;  // nothing; 0
};

// Chooses the frame, cage and chip the hardware commands address.
class SetCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: fewer than two numbers
  int execute(std::vector<int> args) override;
};

class SleepCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: no number
  int execute(std::vector<int> args) override;

 private:
  int secs = 0;
};

// Sets how many times each later line runs.
class LoopCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: no number
  int execute(std::vector<int> args) override;
};

// Stops the script and shuts the daemon down; -1.
class ExitCmd : public Command {
 public:
  using Command::Command;
  int execute(std::vector<int> args) override;
};

// Stops the script; the daemon runs on; -1.
class StopCmd : public Command {
 public:
  using Command::Command;
  int execute(std::vector<int> args) override;
};

// Posts an empty message of a type to a queue (0-8).
class QueueCmd : public Command {
 public:
  using Command::Command;
  // 1: too few numbers or no such queue; 3: the input queue (7); 4: a
  // message for the output queue (0) that would be sent to the hardware
  // server.
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  int qid = 0;
  std::uint8_t msgtype = 0;
  bool set = false;  // a good line has given the fields
};

// Shows eight bytes before and after the byte-order conversions.
class EndianCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: fewer than nine numbers
  int execute(std::vector<int> args) override;
  void showbytes();

 private:
  unsigned int format = 0;
  std::uint8_t bytes[8] = {};
};
