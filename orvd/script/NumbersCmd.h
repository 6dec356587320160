// A command that takes the first N numbers of its line and sends one
// request built from them: a line with fewer numbers is refused (a line
// naming the keyword) and sends nothing. The keyword classes of one and two
// numbers of the BPA and CSP groups are this with their own request.
//
// One object per keyword, owned by the run's PktTbl like every command; the
// numbers keep their values from one line of the keyword to the next within
// a run. Used on the system thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "Command.h"

template <std::size_t N>
class NumbersCmd : public Command {
 public:
  using Command::Command;

  int getargs(std::vector<int> args) override {
    std::copy_n(args.begin(), std::min(N, args.size()), n_.begin());
    return 0;
  }
  int execute(std::vector<int> args) final {
    if (tooFew(args, N)) return 0;
    getargs(args);
    return send();
  }

 protected:
  // Builds and sends the request and completes it (Command::complete).
  virtual int send() = 0;

  // Number i of the line as a byte (its low 8 bits) or as a word.
  std::uint8_t byteArg(std::size_t i) const { return static_cast<std::uint8_t>(n_[i] & 0xFF); }
  std::uint32_t wordArg(std::size_t i) const { return static_cast<std::uint32_t>(n_[i]); }

 private:
  std::array<int, N> n_{};
};
