// A value and the one mutex that guards it. The lock is held only inside `with`, which keeps
// every critical section short and visible.
#pragma once

#include <mutex>
#include <utility>

namespace velun {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }
  T copy() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

}  // namespace velun
