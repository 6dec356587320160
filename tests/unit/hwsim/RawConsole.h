// A console speaking raw frames to hwsim over loopback, for the simulator's
// own tests: send a request, read the frames that come back.
//
// One per test thread; not thread safe.
#pragma once

#include "HwFrame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwsimtest {

class RawConsole {
 public:
  RawConsole(const std::string& address, int port);
  ~RawConsole();
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;

  void sendBytes(const std::vector<std::uint8_t>& bytes);
  void send(const hwsim::HwFrame& frame) { sendBytes(frame.bytes()); }
  // The next frame, or nullopt when none arrives in time (or the
  // connection closed: see closed()).
  std::optional<hwsim::HwFrame> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The bytes of the next read as they came, not through the parser (empty
  // when nothing arrives in time or the connection closed).
  std::vector<std::uint8_t> receiveBytes(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a request and returns the next frame that is not an async.
  std::optional<hwsim::HwFrame> ask(const hwsim::HwFrame& request);
  // Registers with this address and start time; returns the answer.
  std::optional<hwsim::HwFrame> registerAs(std::uint32_t ip, std::uint32_t sec, std::uint32_t usec = 0);
  bool closed() const { return closed_; }
  hwsim::FrameParser& parser() { return parser_; }
  void close();

 private:
  int fd_ = -1;
  bool closed_ = false;
  hwsim::FrameParser parser_;
};

// A request frame with the given class, minor, type and correlator fields.
hwsim::HwFrame request(std::uint8_t major, std::uint8_t minor, std::uint8_t msgtype, std::uint32_t seqnum = 1,
                       std::uint32_t vport = 0, std::vector<std::uint8_t> payload = {});

// The registration list carried by a frame: (ip, sec) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> regList(const hwsim::HwFrame& frame);

}  // namespace hwsimtest
