// The native problem's own search threads. A pool worker builds a fresh
// native context from the problem's instance document, runs one tree search
// from the root in its own geometry mode and sends its complete children
// back over the pool's reply channel; the sequential worker runs one
// sequential value correction search and leaves its pattern batch as the
// thread's result. Every worker runs exactly one search, polls the shutdown
// flag, the cancel flag and the deadline through the stop callback, and
// catches everything at its edge: a failure is a reply or result, an escaped
// exception a fatal end that the collectors count.
#pragma once

#include <cstdint>
#include <vector>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

// Root modes of the pool: eight for a one-sheet limit, else two.
std::vector<std::uint32_t> native_pool_root_modes(std::uint32_t bin_limit);

// Starts the pool when none exists; returns the number of workers started
// (0 when a pool exists). A thread that cannot be started counts one search
// error.
std::size_t start_native_search_pool(const IrregularNativeProblem& p);
// Starts the sequential worker when the slot is empty; counts one
// sequential call. Returns whether it started.
bool start_native_sequential_worker(const IrregularNativeProblem& p, u64 queue_size, u64 svc_count);

}  // namespace nesting::poly_refined
