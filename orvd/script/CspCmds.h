// The service processor and adapter commands: the CEC's name, type-model,
// location code, time of day, trace log, polling frequency, link and
// extended information, link verify and service packets on an adapter,
// the frame number of a CSP port, adapter VPD and reset.
#pragma once

#include <cstdint>

#include "NumbersCmd.h"
#include "PlainRequestCmd.h"

// The route bytes of VERIFYLINK and TXSERVICEPACKET: 0xF0 first for an
// adapter loopback; else the chip (1-3, otherwise 0), then 0xF0.
void loopbackRoute(std::uint8_t (&route)[8], std::uint8_t chip, std::uint32_t adapterLoopback);

// CECNAME, CECMTMS and CECLOC: texts from the reply's data.
class CecTextCmd : public Command {
 public:
  enum class Kind { Name, Mtms, Location };
  CecTextCmd(PktTbl& t, Kind kind);
  int execute(std::vector<int> args) override;  // numbers are ignored

 private:
  Kind kind_;
};

struct CecNameCmd : CecTextCmd { explicit CecNameCmd(PktTbl& t) : CecTextCmd(t, Kind::Name) {} };
struct CecMtmsCmd : CecTextCmd { explicit CecMtmsCmd(PktTbl& t) : CecTextCmd(t, Kind::Mtms) {} };
struct CecLocCmd : CecTextCmd { explicit CecLocCmd(PktTbl& t) : CecTextCmd(t, Kind::Location) {} };

// VERIFYLINK chip loopback and TXSERVICEPACKET chip loopback: the packet
// through the adapter's loopback (non-zero) or out of the chip.
class VerifyLinkCmd : public NumbersCmd<2> {
 public:
  using NumbersCmd::NumbersCmd;

 private:
  int send() override;
  std::uint8_t route[8] = {};
  std::uint8_t data[24] = {};
};

class TxServicePacketCmd : public NumbersCmd<2> {
 public:
  using NumbersCmd::NumbersCmd;

 private:
  int send() override;
  std::uint8_t route[8] = {};
  std::uint8_t data[24] = {};
};

// RXSERVICEPACKET chip; GETSMAFRAME vport; SETSMAFRAME vport frame; SMAVPD
// chip; RESETSMA mask.
struct RxServicePacketCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct GetSmaFrameCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct SetSmaFrameCmd : NumbersCmd<2> { using NumbersCmd::NumbersCmd; int send() override; };
struct SmaVpdCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct ResetSmaCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };

struct CecTodCmd : PlainRequestCmd { explicit CecTodCmd(PktTbl& t); };
struct TraceLogCmd : PlainRequestCmd { explicit TraceLogCmd(PktTbl& t); };
struct PollFreqCmd : PlainRequestCmd { explicit PollFreqCmd(PktTbl& t); };
struct SmaLinkCmd : PlainRequestCmd { explicit SmaLinkCmd(PktTbl& t); };
struct CspInfoCmd : PlainRequestCmd { explicit CspInfoCmd(PktTbl& t); };
struct OrvInfoCmd : PlainRequestCmd { explicit OrvInfoCmd(PktTbl& t); };
