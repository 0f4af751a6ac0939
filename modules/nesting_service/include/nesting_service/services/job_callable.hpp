// The callables a job worker hands to a solver (progress callbacks, the
// polygon comparison callable): a record of what the callable holds (shared
// references to the job, the service's store, a comparison slot, paths) and
// a plain function that does the work with it. Called by reference it can be
// called any number of times; called once by value (`std::move(c)(...)`) it
// makes the same call and then releases what it holds, so a solver that
// calls it for the last time does not keep the job alive.
#pragma once

#include <optional>
#include <utility>

namespace nesting {

template <class Signature, class Held>
class JobCallable;

template <class R, class... Args, class Held>
class JobCallable<R(Args...), Held> {
 public:
  using Body = R (*)(const Held&, Args...);

  JobCallable(Held held, Body body) : held_(std::move(held)), body_(body) {}

  // Precondition for both forms: the callable has not been called by value.
  R operator()(Args... args) const& { return body_(*held_, std::forward<Args>(args)...); }

  R operator()(Args... args) && {
    // Released after the call, whether it returns or not.
    struct Release {
      std::optional<Held>& held;
      ~Release() { held.reset(); }
    } release{held_};
    return body_(*held_, std::forward<Args>(args)...);
  }

  // False once the call-once form has run.
  bool holds() const { return held_.has_value(); }

 private:
  std::optional<Held> held_;
  Body body_;
};

}  // namespace nesting
