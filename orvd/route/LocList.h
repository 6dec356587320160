// The route controller's download lists (its pending and finished adapters,
// the CECs that downloads touched) in the order entries were added, with an
// index by key and totals kept up to date: every table reply looks its
// adapter up and writes the tally, and walks of the lists per reply made a
// bring-up's replies cost as much as the cluster is large.
//
// It behaves as the std::list it holds (order, iteration, erase) and adds
// find(): the first entry of a key in list order, as a walk from the front
// found it, and totals(): what Totals counts over every entry. An entry's
// key and what Totals counts must not change in place while it is listed:
// set them before push_back, or change them through update().
//
// Owner: ORV_Route. Thread: the route thread alone, like its owner;
// nothing is locked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <unordered_map>

// Counts nothing.
struct NoTotals {
  template <class T>
  void add(const T&, int) {}
};

// Key: a functor giving an entry's key (std::uint64_t). Totals: add(entry,
// +1) when it is listed, add(entry, -1) when it leaves.
template <class T, class Key, class Totals = NoTotals>
class LocList {
 public:
  using List = std::list<T>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  LocList() = default;
  LocList(std::initializer_list<T> entries) { assign(entries); }
  LocList(const LocList& o) { assign(o.items); }
  LocList& operator=(const LocList& o) {
    if (this != &o) assign(o.items);
    return *this;
  }
  LocList& operator=(std::initializer_list<T> entries) {
    assign(entries);
    return *this;
  }

  iterator begin() { return items.begin(); }
  iterator end() { return items.end(); }
  const_iterator begin() const { return items.begin(); }
  const_iterator end() const { return items.end(); }
  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  T& front() { return items.front(); }
  T& back() { return items.back(); }
  const T& front() const { return items.front(); }
  const T& back() const { return items.back(); }
  const Totals& totals() const { return sums; }

  void push_back(const T& entry) {
    items.push_back(entry);
    Slot& s = index[Key()(entry)];
    if (s.count++ == 0) s.first = std::prev(items.end());
    sums.add(entry, 1);
  }

  iterator erase(iterator it) {
    const std::uint64_t key = Key()(*it);
    const auto slot = index.find(key);
    if (--slot->second.count == 0) {
      index.erase(slot);
    } else if (slot->second.first == it) {
      // The next entry of the key lies behind the one erased.
      iterator next = std::next(it);
      while (Key()(*next) != key) ++next;
      slot->second.first = next;
    }
    sums.add(*it, -1);
    return items.erase(it);
  }

  void clear() {
    items.clear();
    index.clear();
    sums = Totals{};
  }

  // Changes what Totals counts of a listed entry; f must keep its key.
  template <class F>
  void update(iterator it, F&& f) {
    sums.add(*it, -1);
    f(*it);
    sums.add(*it, 1);
  }

  // The first entry of the key, or end().
  iterator find(std::uint64_t key) {
    const auto slot = index.find(key);
    return slot == index.end() ? items.end() : slot->second.first;
  }
  // The number of entries of the key.
  int count(std::uint64_t key) const {
    const auto slot = index.find(key);
    return slot == index.end() ? 0 : slot->second.count;
  }

 private:
  struct Slot {
    int count = 0;
    iterator first;
  };
  template <class Range>
  void assign(const Range& entries) {
    clear();
    for (const T& e : entries) push_back(e);
  }

  List items;
  std::unordered_map<std::uint64_t, Slot> index;
  Totals sums;
};
