// The contact decoder's full decode beside the search (see full_decode.hpp).
#include "layout/full_decode.hpp"

#include <exception>

namespace nesting::poly_refined {

// The thread starts in the constructor's body, when the mutex, the condition variable and the
// result slots it writes already exist. The raw board pointer relies on the problem keeping its
// activity board while the thread runs.
FullContactDecode::FullContactDecode(const IrregularLayoutProblem& p) : problem_(p) {
  SearchActivityBoard* board = problem_.activity.get();
  if (board) board->decode_started(true);
  thread_ = std::thread([this, board] {
    std::optional<EvaluatedIrregularLayout> result;
    std::optional<IrregularDecodeError> shortage;
    try {
      auto cache = build_candidate_geometry_cache(problem_.project(), problem_.prepared().geometry());
      if (cache) {
        // The budgets keep their default values here; just the stop token and the progress hook
        // are set, which makes this the full decode.
        IrregularDecodeLimits limits;
        limits.stop = problem_.stop;
        if (board) limits.placed = [board](std::uint64_t placed) { board->decode_placed(placed); };
        auto decoded = decode_irregular_order(problem_.prepared(), initial_irregular_order(problem_.prepared()), limits,
                                              *cache);
        if (decoded)
          result = std::move(*decoded);
        else if (decoded.error().kind == IrregularDecodeError::Kind::StockExhausted)
          shortage = std::move(decoded.error());
      }
    } catch (...) {
      // A failed decode is only a missing candidate.
      result.reset();
      shortage.reset();
    }
    // Marked before the search learns of it, so that whoever follows the
    // activity sees the decode's end before the search moves on.
    if (board) board->decode_ended(result.has_value());
    // The results and done_ change under one lock, so a waiter that sees done_ also sees the final
    // result and shortage.
    const std::lock_guard lock(mutex_);
    result_ = std::move(result);
    shortage_ = std::move(shortage);
    done_ = true;
    ended_.notify_all();
  });
}

FullContactDecode::~FullContactDecode() {
  // Destroying a joinable std::thread ends the program, so the destructor blocks until the decode
  // finishes or obeys the stop token.
  if (thread_.joinable()) thread_.join();
}

bool FullContactDecode::wait(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mutex_);
  if (!until) {
    ended_.wait(lock, [&] { return done_; });
    return true;
  }
  // The wait takes the time left: `until` is a point of the solver clock,
  // which a test may hold.
  const Clock::time_point now = Clock::now();
  // A point already past becomes a wait of zero, which still tests done_, so a finished decode is
  // reported as ended.
  return ended_.wait_for(lock, *until > now ? *until - now : Clock::duration::zero(), [&] { return done_; });
}

std::optional<IrregularLayoutState> FullContactDecode::publish() {
  // After the join no other thread writes result_, so it is read here without the mutex.
  if (thread_.joinable()) thread_.join();
  // The flag, not published_, marks the attempt: a rejected layout is not validated again, and a
  // repeated call gets the same state instead of one with a new publication tag.
  if (publication_done_) return published_;
  publication_done_ = true;
  if (result_) published_ = publish_irregular_candidate(problem_, result_->result);
  return published_;
}

std::optional<EvaluatedIrregularLayout> FullContactDecode::decoded_layout() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

// Takes the lock instead of joining, so a caller is not held up by a running decode.
std::optional<IrregularDecodeError> FullContactDecode::stock_shortage() {
  const std::lock_guard lock(mutex_);
  return shortage_;
}

std::unique_ptr<FullContactDecode> start_full_contact_decode(const IrregularLayoutProblem& p) {
  if (p.baseline_fully_decoded || p.stop.stop_requested()) return nullptr;
  return std::make_unique<FullContactDecode>(p);
}

std::optional<IrregularLayoutState> full_decode_seed(FullContactDecode* decode, const IrregularLayoutProblem& p) {
  return full_decode_seed(decode, p, [] {});
}

std::optional<IrregularLayoutState> full_decode_seed(FullContactDecode* decode, const IrregularLayoutProblem& p,
                                                     const std::function<void()>& while_waiting) {
  if (!decode) return std::nullopt;
  std::optional<Clock::time_point> until;
  if (p.stop.deadline) {
    const Clock::time_point now = Clock::now();
    // Fixed once before the loop: with 9 s left the wait ends after 3 s, however long
    // while_waiting takes per slice.
    until = now + (*p.stop.deadline > now ? (*p.stop.deadline - now) / 3 : Clock::duration::zero());
  }
  constexpr auto kSlice = std::chrono::milliseconds(25);
  for (;;) {
    Clock::time_point next = Clock::now() + kSlice;
    if (until && *until < next) next = *until;
    // The decode is asked before the time limit is tested, so one that is ready at the limit is
    // still published.
    if (decode->wait(next)) break;
    if (until && Clock::now() >= *until) return std::nullopt;
    while_waiting();
  }
  return decode->publish();
}

}  // namespace nesting::poly_refined
