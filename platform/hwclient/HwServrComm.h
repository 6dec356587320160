// A synchronous client of the hardware server, for the console's tools
// (pelvane, libbrannoc, mendrel, dunmarl).
//
// The constructor connects to the hardware server at this host's own name
// (or QEL_HWSERVER_HOST) on QEL_HWSERVER_PORT (8877) and throws the int
// kHwConnectFailed when it cannot. Every call sends one frame and waits for
// its answer (the wait passes through the time scale); frames that answer
// something else are skipped. The client does not register: its correlator
// carries its own sequence number and zero in the address, location, type
// and queue fields, so a copy of its answer that the server broadcasts to a
// registered daemon is a foreign frame there.
//
// The answer of the last call lives in the client until the next call or
// deletePayload(); the pointers the calls return point into it.
//
// Return codes: 0 good; a BPC pass-through answers the BPC's status byte
// (0x53 boot mode, 0xC4 reset acknowledged, ...); a refusal by the server
// itself is kHwServerError + its error code; no answer in time is
// kHwTimeout, a lost connection kHwConnectionLost.
//
// One object serves one thread at a time; it owns its socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

inline constexpr int kHwConnectFailed = 1;      // thrown by the constructor
inline constexpr int kHwServerError = 0x100;    // + the server's error code
inline constexpr int kHwTimeout = 0x200;        // no answer in time
inline constexpr int kHwConnectionLost = 0x201;

class HwServrComm {
 public:
  HwServrComm();
  ~HwServrComm();
  HwServrComm(const HwServrComm&) = delete;
  HwServrComm& operator=(const HwServrComm&) = delete;

  // The BPA virtual ports the server knows: payload_length() / 4 words,
  // least significant byte first; null when the query failed.
  unsigned char* retriveBpaList(int* rc);

  // One BPC pass-through command to the BPA on `bpa`, addressed to `target`
  // (0xFF the BPC itself, else a cage). `wait` false sends without waiting
  // (null, rc 0). Answers the reply data behind the BPC's status and
  // sequence bytes (payload_length() - 2 bytes), or null when there are none.
  unsigned char* retriveBpaPassThruCmd(int* rc, unsigned long bpa, unsigned char target, bool wait,
                                       unsigned char* cmd, unsigned short count);

  // A query of the hardware server itself: sent with class 0x10 and minor
  // `code1`; an answer with minor `code2` is good (rc 0), one with `code3`
  // a failure (kHwServerError + the code it carries). Answers the payload.
  unsigned char* retriveHSQuery(int* rc, unsigned char code1, unsigned char code2, unsigned char code3,
                                unsigned char* data, unsigned short length);

  // The raw payload of the last answer and its length.
  unsigned char* getPayload() { return payload_.empty() ? nullptr : payload_.data(); }
  unsigned short payload_length() const { return static_cast<unsigned short>(payload_.size()); }
  void deletePayload() { payload_.clear(); }

  // How long a call waits for its answer (before the time scale).
  void setReplyWait(std::chrono::milliseconds wait) { replyWait_ = wait; }

 private:
  struct Reply {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
  };
  // Sends one frame and reads until its answer; 0 or a return code.
  int transact(std::uint8_t major, std::uint8_t minor, std::uint8_t msgtype, std::uint32_t vport,
               std::uint8_t cage, const unsigned char* data, std::size_t length, bool wait, Reply& reply);
  bool sendAll(const std::uint8_t* p, std::size_t n);
  // Reads exactly n bytes before the deadline; 0, kHwTimeout or kHwConnectionLost.
  int readExact(std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::uint32_t seq_ = 0;
  std::vector<unsigned char> payload_;
  std::chrono::milliseconds replyWait_{60000};
};
