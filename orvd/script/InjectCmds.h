// The commands that fabricate hardware error asyncs and hand them to the
// recovery task (RECOV_MSGQ), which takes them like asyncs from the wire:
// SWATTN (a switch chip attention) and the six adapter and CEC alerts.
// Multi-byte payload fields go in big-endian order, as the wire carries
// them. Each returns 0; a line with too few numbers injects nothing. A
// post waits while the recovery queue is full (Command::post); -1 when
// the daemon shuts down meanwhile or the queue does not drain.
#pragma once

#include <cstdint>

#include "Command.h"

class CSP_ASYNC_MSG;

// Adapter chip number to its device number (0-7: 2, 3, 6, 7, 8, 9, 12, 13;
// 8-15: 0xFF), and the adapter id the error analysis reads (0x70 | the
// device number; 0xFF for chips 8-15).
std::uint32_t smaDeviceNumber(std::uint32_t sma);
std::uint32_t smaAdapterId(std::uint32_t sma);

class SwAttnCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: fewer than four numbers
  int execute(std::vector<int> args) override;

 private:
  std::uint16_t chip = 0;
  std::uint32_t fecr = 0;
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
};

// The common form of the six alert commands: the adapter chip, the CSP info
// byte and a third number (PRD value or signature).
class AlertCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;  // 1: fewer than three numbers
  int execute(std::vector<int> args) override;

 protected:
  struct Form {
    std::uint8_t msgtype;
    const char* text;
    std::uint16_t length;
    std::uint8_t alert;
    std::uint8_t datasize;
    bool prdInChip;  // the third number is the signature, written to prdchip
    std::uint32_t fileid;
  };
  virtual Form form() const = 0;
  virtual CSP_ASYNC_MSG* make() const = 0;

  std::uint32_t sma = 0;
  std::uint8_t cspi = 0;
  std::uint32_t third = 0;  // prdorv (16 bits) or prdsig
};

class SmaORVCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};

class SmaCSPCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};

class NonSmaCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};

class SmaStopCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};

class ChkStopCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};

class MpFatalCmd : public AlertCmd {
 public:
  using AlertCmd::AlertCmd;
 protected:
  Form form() const override;
  CSP_ASYNC_MSG* make() const override;
};
