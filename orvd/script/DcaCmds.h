// The switch-board commands, through the frame's BPA to the board's DCA:
// JTAG reads and writes of the chips, riser queries, the scratch area,
// reset, power status, attention indicators and LEDs. Each sends one
// request to SET's location and writes its completion line after the
// reply (and its dump).
#pragma once

#include <cstdint>
#include <vector>

#include "DCA_MSG.h"
#include "PlainRequestCmd.h"

// Chip mask of a JWRITE chip number: bit n for 0-7, 0 for anything else.
std::uint8_t jwriteChipMask(std::uint32_t chip);

class JReadCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::vector<std::uint32_t> addrs;
  int address = 0;
};

class JWriteCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::vector<tqx_register_t> regs;
  int adr = 0;
  std::uint8_t chip = 0;
  int val = 0;
};

class JWritesCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::vector<tqx_register_t> regs;
  int adr = 0;
  int val = 0;
};

class JMultiCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::vector<std::uint32_t> values;
  std::uint32_t addr = 0;
};

class JMaskCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::vector<tqx_register_t> regs;
  std::uint32_t addr = 0;
  std::uint32_t mask = 0;
};

// BIST, ATTNSET, LEDLIST and LEDSET: one byte from the line.
class ByteArgCmd : public Command {
 public:
  using Builder = std::function<int(PktLib&, loc_id_t, std::uint8_t)>;
  ByteArgCmd(PktTbl& t, Builder build, std::uint8_t type, const char* ok);
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  Builder build_;
  std::uint8_t type_;
  const char* ok_;  // null: no completion line
  std::uint8_t value_ = 0;
};

struct BistCmd : ByteArgCmd { explicit BistCmd(PktTbl& t); };
struct AttnSetCmd : ByteArgCmd { explicit AttnSetCmd(PktTbl& t); };
struct LedListCmd : ByteArgCmd { explicit LedListCmd(PktTbl& t); };
struct LedSetCmd : ByteArgCmd { explicit LedSetCmd(PktTbl& t); };

struct I2CCmd : PlainRequestCmd { explicit I2CCmd(PktTbl& t); };
struct RiserCmd : PlainRequestCmd { explicit RiserCmd(PktTbl& t); };
struct ReadFsmCmd : PlainRequestCmd { explicit ReadFsmCmd(PktTbl& t); };
struct WriteFsmCmd : PlainRequestCmd { explicit WriteFsmCmd(PktTbl& t); };
struct DcaResetCmd : PlainRequestCmd { explicit DcaResetCmd(PktTbl& t); };
struct SwStatCmd : PlainRequestCmd { explicit SwStatCmd(PktTbl& t); };
struct AttnCheckCmd : PlainRequestCmd { explicit AttnCheckCmd(PktTbl& t); };
struct AttnListCmd : PlainRequestCmd { explicit AttnListCmd(PktTbl& t); };
struct AttnGetCmd : PlainRequestCmd { explicit AttnGetCmd(PktTbl& t); };
struct LedCheckCmd : PlainRequestCmd { explicit LedCheckCmd(PktTbl& t); };
struct LedGetCmd : PlainRequestCmd { explicit LedGetCmd(PktTbl& t); };
