// The bulk power assembly commands: the frame number through a BPA port,
// the FRU list and information, SEEPROM data, boundary power, voltages,
// currents and environmentals. Each sends one request to SET's frame (or
// to the port on its line) and writes its completion line after the reply.
#pragma once

#include <cstdint>

#include "PlainRequestCmd.h"

class GetBpaFrameCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint32_t vport = 0;
};

class SetBpaFrameCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint32_t vport = 0;
  std::uint32_t framenum = 0;
};

class FruInfoCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint8_t fru = 0;
};

class EEReadCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint8_t fru = 0;
};

// VOLTS and CURRENT: a boundary and a group.
class ReadingCmd : public Command {
 public:
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 protected:
  ReadingCmd(PktTbl& t, bool volts);

 private:
  bool volts_;
  std::uint8_t boundry = 0;
  std::uint8_t group = 0;
};

struct VoltsCmd : ReadingCmd { explicit VoltsCmd(PktTbl& t) : ReadingCmd(t, true) {} };
struct CurrentCmd : ReadingCmd { explicit CurrentCmd(PktTbl& t) : ReadingCmd(t, false) {} };

class EnvironmentalCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint8_t version = 0;
};

struct BpaFruCmd : PlainRequestCmd { explicit BpaFruCmd(PktTbl& t); };
struct PwrOffCmd : PlainRequestCmd { explicit PwrOffCmd(PktTbl& t); };
struct PwrOnCmd : PlainRequestCmd { explicit PwrOnCmd(PktTbl& t); };
