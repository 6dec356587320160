// Bulk power controller commands for the console's programs: frame and CEC
// machine type-model and serial (MTMS), I/O power status and power-on, FRU
// deactivation and activation, frame number and environmental values, each
// one or a few BPC pass-through commands to the BPA of a frame.
//
// A BpcCmd owns its hardware-server client; its constructor throws the int
// 2548 when the client cannot be made. Operations return 0, the client's
// failure code unchanged, or the codes below. Reply bytes belong to the
// client and are read before the next command.
//
// No state between operations; one object serves one thread at a time.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class HwServrComm;

inline constexpr int kBpcNoClient = 2548;       // thrown by the constructor
inline constexpr int kBpcNoMtms = 2550;         // MTMS reply missing or short
inline constexpr int kBpcNoReply = 2551;        // reply missing
inline constexpr int kBpcCspDeactFailed = 2552; // a CSP deactivation failed
inline constexpr int kFrameInfoEntries = 17;

class BpcCmd {
 public:
  BpcCmd();
  // For tests and callers that hold a client of their own: takes it.
  explicit BpcCmd(HwServrComm* client);
  ~BpcCmd();
  BpcCmd(const BpcCmd&) = delete;
  BpcCmd& operator=(const BpcCmd&) = delete;

  // "TTTTMMMM*SSSSSSS" from the frame MTMS FRU (31 00 FF 01 00 00 0F).
  int getBpaMtms(unsigned long bpa, std::string& mtms);
  // The frame information records (9C 00), at most 17; the rest type 0xFF.
  int getFrameInfo(unsigned long bpa, int types[kFrameInfoEntries], std::string mtms[kFrameInfoEntries],
                   int status1[kFrameInfoEntries], int status2[kFrameInfoEntries]);
  // The MTMS of every CEC cage (type 0x10) at its index; count them.
  int getCecMtms(unsigned long bpa, int& zero, std::string mtms[kFrameInfoEntries], int& count);
  int pollIoStatus(unsigned long bpa, int& status);
  int powerOnAllIo(unsigned long bpa);
  int deactFru(unsigned long bpa, unsigned char target, unsigned char fru);
  int actFru(unsigned long bpa, unsigned char target, unsigned char fru);
  int deactivateIoBC(unsigned long bpa, unsigned char target1, unsigned char target2);
  int pinholeReset(unsigned long bpa, unsigned char target);
  int deactivateCsp(unsigned long bpa, unsigned char target);
  int deactivateCsp(unsigned long bpa1, unsigned long bpa2, unsigned char target);
  int getFrameNumber(unsigned long bpa, int& frame);
  int setFrameNumber(unsigned long bpa, int frame);
  int getEnvironmentalInfo(unsigned long bpa, int values[17]);
  int getEnvironmentalInfo2(unsigned long bpa, int values[6]);

  static unsigned char EBCDICtoASCII(unsigned char c);

  // The decoding of a frame information reply of `length` reply bytes.
  static void decodeFrameInfo(const unsigned char* reply, unsigned length, int types[kFrameInfoEntries],
                              std::string mtms[kFrameInfoEntries], int status1[kFrameInfoEntries],
                              int status2[kFrameInfoEntries]);

 private:
  // One pass-through; rc set to 0 before the call.
  unsigned char* passThru(int& rc, unsigned long bpa, unsigned char target, std::initializer_list<unsigned char> cmd);
  // The reply bytes behind the status and sequence bytes of the last answer.
  unsigned replyLength() const;
  // The FRU list of a 34 reply (count byte, an unused byte, the ids).
  std::vector<unsigned char> cspFruList(const unsigned char* reply) const;

  HwServrComm* client_;
};
