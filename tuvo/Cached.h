// A value made from data that says when it changed, kept with the key it
// was made at: the change counts of what it read, or the values it was
// made from. While the key stands the kept value is the answer; when it
// moved, the value is made again. The key is taken before the value is
// made, so a change during the making is seen on the next call.
//
// The owner's thread alone uses an object; nothing here is locked.
#pragma once

#include <utility>

namespace tuvo {

template <class T, class Key>
class Cached {
 public:
  // The value for `key`: the kept one while `key` is the key it was made
  // at, else what `make(T&)` fills in now (in place, so a value may keep
  // its buffers).
  template <class Make>
  T& get(const Key& key, Make&& make) {
    if (T* kept = find(key)) return *kept;
    std::forward<Make>(make)(refill());
    keep(key);
    return value_;
  }

  // The same in steps, for a making that can fail or must not be kept:
  // the value kept for `key` or null; the value to fill, kept for nothing
  // until keep(key) says what it was made at.
  T* find(const Key& key) { return holds(key) ? &value_ : nullptr; }
  T& refill() {
    held_ = false;
    return value_;
  }
  void keep(const Key& key) {
    key_ = key;
    held_ = true;
  }

  // Whether the value kept was made at `key`.
  bool holds(const Key& key) const { return held_ && key_ == key; }
  // The value as it stands, kept or not.
  T& value() { return value_; }
  void forget() { held_ = false; }

 private:
  Key key_{};
  T value_{};
  bool held_ = false;
};

}  // namespace tuvo
