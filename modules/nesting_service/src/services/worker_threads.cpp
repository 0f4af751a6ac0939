// Detached named worker threads.
#include "nesting_service/services/worker_threads.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

namespace nesting {

namespace {
// The longest prefix of `text` of at most `max` bytes that ends on a
// character boundary.
std::string_view cut_on_boundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}
}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  const std::size_t dash = name.rfind('-');
  std::string_view suffix;
  if (dash != std::string_view::npos && dash + 1 < name.size() && name.size() - dash < kOsThreadNameMax) {
    suffix = name.substr(dash);
    for (char c : suffix.substr(1))
      if (c < '0' || c > '9') suffix = {};
  }
  std::string out(cut_on_boundary(name.substr(0, name.size() - suffix.size()), kOsThreadNameMax - suffix.size()));
  out += suffix;
  return out;
}

std::expected<void, std::string> start_named_worker(std::string name, std::function<void()> body) {
  try {
    std::thread worker([os_name = os_thread_name(name), body = std::move(body)]() mutable {
      // A refused name leaves the thread unnamed; the worker runs all the same.
      (void)pthread_setname_np(pthread_self(), os_name.c_str());
      body();
    });
    worker.detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace nesting
