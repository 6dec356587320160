// SCOM register access on an adapter, the CSP's event notification
// settings (its own and the network manager's), and raw BPA and CSP
// packets made of the line's numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "PlainRequestCmd.h"

// SREAD, SWRITE and SMASK: the adapter chip and SCOM address, and for the
// writes a value (and a mask).
class ScomCmd : public Command {
 public:
  enum class Kind { Read, Write, Mask };
  ScomCmd(PktTbl& t, Kind kind);
  // 0; -1 for a count of numbers the form does not take.
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

  std::uint64_t value() const { return data; }
  std::uint64_t maskValue() const { return mask; }

 private:
  Kind kind_;
  std::uint32_t sma = 0;
  std::uint32_t addr = 0;
  std::uint64_t data = 0;
  std::uint64_t mask = 0;
};

struct SReadCmd : ScomCmd { explicit SReadCmd(PktTbl& t) : ScomCmd(t, Kind::Read) {} };
struct SWriteCmd : ScomCmd { explicit SWriteCmd(PktTbl& t) : ScomCmd(t, Kind::Write) {} };
struct SMaskCmd : ScomCmd { explicit SMaskCmd(PktTbl& t) : ScomCmd(t, Kind::Mask) {} };

// EGET and FGET: the settings and handler mask the reply carries.
class EventGetCmd : public Command {
 public:
  EventGetCmd(PktTbl& t, bool orv);
  int execute(std::vector<int> args) override;  // numbers are ignored

 private:
  bool orv_;
};

struct EGetCmd : EventGetCmd { explicit EGetCmd(PktTbl& t) : EventGetCmd(t, false) {} };
struct FGetCmd : EventGetCmd { explicit FGetCmd(PktTbl& t) : EventGetCmd(t, true) {} };

// ESET and FSET: settings and handler mask.
class EventSetCmd : public Command {
 public:
  EventSetCmd(PktTbl& t, bool orv);
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  bool orv_;
  std::uint32_t note = 0;
  std::uint32_t mask = 0;
};

struct ESetCmd : EventSetCmd { explicit ESetCmd(PktTbl& t) : EventSetCmd(t, false) {} };
struct FSetCmd : EventSetCmd { explicit FSetCmd(PktTbl& t) : EventSetCmd(t, true) {} };

class EClearCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint16_t seqnum = 0;
  std::uint8_t event = 0;
};

struct EReadCmd : PlainRequestCmd { explicit EReadCmd(PktTbl& t); };

// BPARAW and CSPRAW: the low byte of each number, in order.
class RawCmd : public Command {
 public:
  RawCmd(PktTbl& t, bool csp);
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  bool csp_;
  std::vector<std::uint8_t> raw;
};

struct BpaRawCmd : RawCmd { explicit BpaRawCmd(PktTbl& t) : RawCmd(t, false) {} };
struct CspRawCmd : RawCmd { explicit CspRawCmd(PktTbl& t) : RawCmd(t, true) {} };
