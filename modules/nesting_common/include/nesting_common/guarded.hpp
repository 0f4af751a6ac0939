// A value shared between threads together with the one mutex that guards
// it. The value is reached only through `with` (a function called with the
// value under the lock, its result returned) or `lock` (a handle that holds
// the lock for as long as it lives), so no code can touch it unlocked.
#pragma once

#include <mutex>
#include <utility>

namespace nesting {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Holds the lock while it lives; reaches the value like a pointer.
  template <class V>
  class Locked {
   public:
    Locked(std::mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    V* value_;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  Locked<T> lock() { return Locked<T>(mutex_, value_); }
  Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace nesting
