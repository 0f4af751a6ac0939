// The contact decoder's own layout of the initial order (the decode that a
// single-algorithm run makes), decoded on a thread of its own beside the
// search. The baseline of a search is decoded with smaller budgets, or not
// at all on the native road, so that the search starts at once; this decode
// is offered as a candidate too, so that no road ends worse than the
// contact decoder alone whenever that decode finishes within the limit. On
// the native road its layout is also the solve's baseline.
//
// The decode uses its own candidate geometry cache (the search's shard stays
// free) and stops on the problem's stop token. The search waits for it for
// a share of its time: when it is ready by then it seeds the search, else
// the search starts without it and the finished decode is published after
// the search's runs end. Without a deadline the search always waits, so
// equal seeds still give equal layouts when budgets end the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "layout/layout_problem.hpp"

namespace nesting::poly_refined {

class FullContactDecode {
 public:
  // Starts the decode; the problem must outlive this object.
  explicit FullContactDecode(const IrregularLayoutProblem& p);
  FullContactDecode(const FullContactDecode&) = delete;
  FullContactDecode& operator=(const FullContactDecode&) = delete;
  ~FullContactDecode();  // joins the thread

  // Waits until the decode ends or `until` comes (none: no limit); true
  // when it has ended.
  bool wait(std::optional<Clock::time_point> until);
  // Joins the thread and publishes the decoded layout through the
  // validator into the problem's best slot (once); gives its state, none
  // when the decode failed or stopped.
  std::optional<IrregularLayoutState> publish();
  // Joins the thread and gives the decoder's own layout (its analysis and
  // decode counters included), none when the decode failed or stopped
  // before it finished.
  std::optional<EvaluatedIrregularLayout> decoded_layout();
  // The decode's error when it ended because the available sheets ran out
  // (the reason a search without a layout reports); none otherwise or while
  // the decode runs.
  std::optional<IrregularDecodeError> stock_shortage();

 private:
  const IrregularLayoutProblem& problem_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::optional<EvaluatedIrregularLayout> result_;
  std::optional<IrregularDecodeError> shortage_;
  std::optional<IrregularLayoutState> published_;
  bool publication_done_ = false;
  std::thread thread_;
};

// Starts the full decode unless the baseline already is that decode or the
// stop holds (then none).
std::unique_ptr<FullContactDecode> start_full_contact_decode(const IrregularLayoutProblem& p);

// Waits for the decode for up to a third of the time left before the
// problem's deadline (for ever without one) and publishes it when it has
// ended; gives its state then, otherwise none (the decode keeps running).
std::optional<IrregularLayoutState> full_decode_seed(FullContactDecode* decode, const IrregularLayoutProblem& p);
// The same, calling `while_waiting` every 25 ms of the wait (on the calling
// thread), so that the caller can start work on the cores the decode leaves.
std::optional<IrregularLayoutState> full_decode_seed(FullContactDecode* decode, const IrregularLayoutProblem& p,
                                                     const std::function<void()>& while_waiting);

}  // namespace nesting::poly_refined
