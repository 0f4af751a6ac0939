// The board on which the threads of one solve mark the work they have under
// way (see IrregularSearchActivity in solve.hpp): each change is counted and
// handed at once to the request's activity callback, on the thread that made
// it. Shared by the layout problem, its forks and the native searches.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "nesting_refined_irregular/solve.hpp"

namespace nesting::poly_refined {

class SearchActivityBoard {
 public:
  using Callback = std::function<void(const IrregularSearchActivity&)>;
  SearchActivityBoard(Callback callback, std::uint64_t parts) : callback_(std::move(callback)), parts_(parts) {}

  void search_started() {
    running_.fetch_add(1);
    report();
  }
  void search_ended() {
    done_.fetch_add(1);
    running_.fetch_sub(1);
    report();
  }
  // `full`: at the contact decoder's own budgets.
  void decode_started(bool full) {
    full_.store(full);
    decode(ContactDecodeState::Running, 0);
  }
  void decode_placed(std::uint64_t placed) { decode(ContactDecodeState::Running, placed); }
  void decode_ended(bool with_layout) {
    decode(with_layout ? ContactDecodeState::Finished : ContactDecodeState::Stopped, placed_.load());
  }

  IrregularSearchActivity snapshot() const {
    IrregularSearchActivity a;
    a.native_searches_done = done_.load();
    a.native_searches_running = running_.load();
    a.contact_decode = static_cast<ContactDecodeState>(decode_.load());
    a.contact_decode_full = full_.load();
    a.contact_parts_placed = placed_.load();
    a.contact_parts = parts_;
    return a;
  }

 private:
  void decode(ContactDecodeState state, std::uint64_t placed) {
    placed_.store(placed);
    decode_.store(static_cast<std::uint8_t>(state));
    report();
  }
  void report() const {
    if (callback_) callback_(snapshot());
  }

  Callback callback_;
  std::uint64_t parts_;
  std::atomic<std::uint64_t> done_{0}, running_{0}, placed_{0};
  std::atomic<std::uint8_t> decode_{0};
  std::atomic<bool> full_{false};
};

// Marks one native search under way for its lifetime (nothing without a board).
class ActiveSearch {
 public:
  explicit ActiveSearch(SearchActivityBoard* board) : board_(board) {
    if (board_) board_->search_started();
  }
  ~ActiveSearch() {
    if (board_) board_->search_ended();
  }
  ActiveSearch(const ActiveSearch&) = delete;
  ActiveSearch& operator=(const ActiveSearch&) = delete;

 private:
  SearchActivityBoard* board_;
};

}  // namespace nesting::poly_refined
