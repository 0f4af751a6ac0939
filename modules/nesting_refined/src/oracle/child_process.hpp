// One bounded exchange with a child process: start an executable with an
// argument vector (no shell, no search path), write its standard input and
// close it, collect its standard output and error while it runs, and reap
// it. Everything is bounded: the whole exchange by one time limit, the
// collected output by a byte cap. The child is always reaped before the call
// returns (killed first when it is still running on a failure), and a write
// into a pipe the child has closed is an ordinary error, never a signal that
// ends the application. Nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace nesting::rect_refined {

struct ChildExchangeRequest {
  std::string executable;               // absolute path, run as given
  std::vector<std::string> arguments;   // after the program name
  std::string input;                    // written to standard input, which is then closed
  std::chrono::milliseconds limit{5000};  // bound of the whole exchange from the start
  std::size_t output_cap = 64u << 20;   // standard output beyond this fails the exchange
  std::size_t error_cap = 64u << 10;    // standard error beyond this is dropped
};

struct ChildExchangeOutcome {
  int wait_status = 0;     // as waitpid reports it
  std::string output;      // standard output, complete
  std::string error_text;  // standard error, at most error_cap bytes
};

struct ChildExchangeError {
  enum class Kind : std::uint8_t {
    Start,        // the process could not be started
    Write,        // writing the input failed (closed pipe, short write, ...)
    WriteTimeout, // the child did not take its input within the limit
    Poll,         // checking for the end failed
    Timeout,      // the child did not end within the limit (it was killed)
    Collect,      // reading its output failed
    OutputTooLarge,
  };
  Kind kind = Kind::Start;
  std::string detail;  // the system's error text, "... (os error N)" for an operating-system error
};

// A neutral text of the failure ("process input could not be written: ...");
// callers with a protocol of their own word it themselves from the kind.
std::string describe(const ChildExchangeError& error);

// The system's text of an error number: "{description} (os error {n})".
std::string os_error_text(int error_number);

// "exit status: {code}", or "signal: {n} ({NAME})" for a child ended by a signal.
std::string describe_wait_status(int wait_status);

// True when the child exited normally with code 0.
bool exited_successfully(int wait_status);

[[nodiscard]] std::expected<ChildExchangeOutcome, ChildExchangeError> run_child_exchange(
    const ChildExchangeRequest& request);

}  // namespace nesting::rect_refined
