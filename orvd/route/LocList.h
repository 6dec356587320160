// A list of download entries (routeLocs) in the order they were added,
// with an index by location: the route controller looks an adapter up on
// every table reply, and a walk of the list per reply made a bring-up's
// replies cost as much as the cluster is large.
//
// It behaves as the std::list it holds (order, iteration, erase) and adds
// find(): the first entry, in list order, of a location, as the walk from
// the front found it. An entry's sentLoc is its key: it must not change
// while the entry is in the list (set it before push_back).
//
// Owner: ORV_Route (its pending and finished adapters). Thread: the route
// thread alone, like its owner; nothing is locked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <unordered_map>

#include "LocId.h"

template <class T>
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

  void push_back(const T& entry) {
    items.push_back(entry);
    Slot& s = index[entry.sentLoc.word];
    if (s.count++ == 0) s.first = std::prev(items.end());
  }

  iterator erase(iterator it) {
    const auto slot = index.find(it->sentLoc.word);
    if (--slot->second.count == 0) {
      index.erase(slot);
    } else if (slot->second.first == it) {
      // The next entry of the location lies behind the one erased.
      iterator next = std::next(it);
      while (!(next->sentLoc == it->sentLoc)) ++next;
      slot->second.first = next;
    }
    return items.erase(it);
  }

  void clear() {
    items.clear();
    index.clear();
  }

  // The first entry of the location, or end().
  iterator find(loc_id_t where) {
    const auto slot = index.find(where.word);
    return slot == index.end() ? items.end() : slot->second.first;
  }
  // The number of entries of the location.
  int count(loc_id_t where) const {
    const auto slot = index.find(where.word);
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
  std::unordered_map<std::uint32_t, Slot> index;
};
