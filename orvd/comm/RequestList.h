// The requests a packet library has queued and whose answer it has not
// taken yet, in the order they were queued. A request is known by its key
// (type, queue, location, virtual port); several can share one. Removing
// an answered request takes the earliest one with the answer's key, in
// constant time: each key keeps its own requests in queueing order, so a
// route download with thousands in flight does not walk them all for every
// answer.
//
// A request whose virtual port the transport fills in when it sends it
// (from the frame and cage of its location) comes back with a port other
// than the one it was queued with. Such a request is matched without its
// port: an answer whose full key finds no request takes the earliest of
// its type, queue and location that was queued so. The list keeps the key
// as queued, for its dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

#include "LocId.h"

class MSG;

// Key of an outstanding request, built from its header.
struct MSGCMD {
  std::uint8_t msgtype = 0;
  std::uint32_t qid = 0;
  loc_id_t loc;
  std::uint32_t vport = 0;

  MSGCMD() = default;
  explicit MSGCMD(const MSG& m);
  bool operator==(const MSGCMD& o) const {
    return msgtype == o.msgtype && qid == o.qid && loc == o.loc && vport == o.vport;
  }
};

class RequestList {
 public:
  using const_iterator = std::list<MSGCMD>::const_iterator;

  // `portByTransport`: the transport chooses the request's virtual port.
  void push_back(const MSGCMD& key, bool portByTransport = false) {
    order_.push_back(key);
    lastMatch_ = portByTransport ? withoutPort(key) : key;
    byKey_[lastMatch_].push_back(std::prev(order_.end()));
  }
  // Takes back the request pushed last, right after its push_back.
  void pop_back() {
    auto last = std::prev(order_.end());
    auto at = byKey_.find(lastMatch_);
    at->second.pop_back();
    if (at->second.empty()) byKey_.erase(at);
    order_.erase(last);
  }
  // Removes the earliest request with this key, or else the earliest one
  // with its type, queue and location whose port the transport chose;
  // false when there is none.
  bool remove(const MSGCMD& key) {
    auto at = byKey_.find(key);
    if (at == byKey_.end()) at = byKey_.find(withoutPort(key));
    if (at == byKey_.end()) return false;
    order_.erase(at->second.front());
    at->second.erase(at->second.begin());  // a key has few requests at a time
    if (at->second.empty()) byKey_.erase(at);
    return true;
  }
  // The key a request is matched by when the transport chooses its port.
  static MSGCMD withoutPort(MSGCMD key) {
    key.vport = kPortByTransport;
    return key;
  }

  bool empty() const { return order_.empty(); }
  std::size_t size() const { return order_.size(); }
  const_iterator begin() const { return order_.begin(); }
  const_iterator end() const { return order_.end(); }

 private:
  struct KeyHash {
    std::size_t operator()(const MSGCMD& k) const noexcept {
      std::uint64_t h = k.loc.word;
      h = h * 0x9E3779B97F4A7C15ull ^ k.vport;
      h = h * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(k.msgtype) << 32 | k.qid);
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };

  // No virtual port the hardware server gives out.
  static constexpr std::uint32_t kPortByTransport = 0xffffffffu;

  std::list<MSGCMD> order_;
  MSGCMD lastMatch_;
  std::unordered_map<MSGCMD, std::vector<std::list<MSGCMD>::iterator>, KeyHash> byKey_;
};
