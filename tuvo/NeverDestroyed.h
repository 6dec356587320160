// Storage for a process-wide object that static destruction never ends:
// threads that still run while the process exits (a task asking a shared
// table, a log line written late) find it whole.
//
// Two forms. `NeverDestroyed<T> x;` holds a T built at once: constant-
// initialised (with `constinit`) when T's constructor is constexpr, else
// built where it is defined (a function-local static on first use).
// `NeverDestroyed<T> x{tuvo::kBuildLater};` holds nothing until x.build(),
// for an object that an explicit start-up call builds. Reading it before
// then is a fault of the caller.
#pragma once

#include <memory>
#include <utility>

namespace tuvo {

struct BuildLater {
  explicit constexpr BuildLater() = default;
};
inline constexpr BuildLater kBuildLater{};

template <class T>
class NeverDestroyed {
 public:
  constexpr NeverDestroyed() : obj_() {}
  template <class A, class... More>
  constexpr explicit NeverDestroyed(A&& first, More&&... more)
      : obj_(std::forward<A>(first), std::forward<More>(more)...) {}
  constexpr explicit NeverDestroyed(BuildLater) : unset_() {}
  ~NeverDestroyed() {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  // Builds the object of the build-later form, once.
  template <class... A>
  T& build(A&&... args) {
    return *std::construct_at(&obj_, std::forward<A>(args)...);
  }

  constexpr T& get() { return obj_; }
  const T& get() const { return obj_; }
  T& operator*() { return obj_; }
  T* operator->() { return &obj_; }

 private:
  union {
    char unset_;
    T obj_;
  };
};

}  // namespace tuvo
