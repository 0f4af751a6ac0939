// Scoped-thread fan-out: one thread per body, joined in index order.
#include "refined_engine/fan_out.hpp"

#include <algorithm>
#include <thread>

namespace nesting::refined {

bool FanOutResult::any_failed() const { return std::find(failed.begin(), failed.end(), true) != failed.end(); }

FanOutResult fan_out(std::size_t count, const std::function<bool(std::size_t)>& body) {
  FanOutResult result;
  result.failed.assign(count, false);
  // std::vector<bool> packs several flags into one word, so threads writing neighbouring slots
  // would race; separate chars do not.
  std::vector<char> failed(count, 0);  // written by the threads, one slot each
  {
    std::vector<std::jthread> threads;
    try {
      threads.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        threads.emplace_back([&body, &failed, k]() noexcept {
          try {
            if (!body(k)) failed[k] = 1;
          } catch (...) {
            failed[k] = 1;
          }
        });
      }
    } catch (...) {
      result.spawn_failed = true;
    }
    // Reached after a failed spawn too, so the threads already started finish before their slots
    // are read. Slots without a thread stay 0, so a caller must check spawn_failed as well as
    // any_failed.
    for (std::jthread& t : threads) t.join();
  }
  for (std::size_t k = 0; k < count; ++k) result.failed[k] = failed[k] != 0;
  return result;
}

}  // namespace nesting::refined
