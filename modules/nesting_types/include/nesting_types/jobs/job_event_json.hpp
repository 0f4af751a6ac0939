// JSON form of the progress event: eight keys in fixed order, the kind and
// the status as their names, and a ninth, "activity", only when the event
// carries the run's work under way. Events are only written, one compact
// document per message on a watch's channel.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "nesting_types/jobs/job_event.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting::json {

template <>
struct JsonEnum<JobEventKind> {
  static constexpr std::array<std::string_view, 7> names{"queued",    "started",   "progress", "cancel_requested",
                                                         "completed", "cancelled", "failed"};
};

template <>
struct JsonEnum<ContactDecodeState> {
  static constexpr std::array<std::string_view, 4> names{"not_started", "running", "finished", "stopped"};
};

template <>
struct JsonRecord<JobActivity> {
  using A = JobActivity;
  static constexpr std::string_view descriptor = "struct JobActivity";
  static constexpr auto fields = std::tuple{
      required<U64>("native_searches_done", &A::native_searches_done),
      required<U64>("native_searches_running", &A::native_searches_running),
      required<Enum<ContactDecodeState>>("contact_decode", &A::contact_decode),
      required<U64>("contact_parts_placed", &A::contact_parts_placed),
      required<U64>("contact_parts", &A::contact_parts),
  };
};

template <>
struct JsonRecord<JobEvent> {
  using E = JobEvent;
  static constexpr std::string_view descriptor = "struct JobEvent";
  static constexpr auto fields = std::tuple{
      required<Str>("job_id", &E::job_id),
      required<U64>("sequence", &E::sequence),
      required<Enum<JobEventKind>>("kind", &E::kind),
      required<Enum<JobStatus>>("status", &E::status),
      required<U64>("timestamp_ms", &E::timestamp_ms),
      required<U64>("decoder_evaluations", &E::decoder_evaluations),
      required<U64>("feasible_evaluations", &E::feasible_evaluations),
      required<Str>("message", &E::message),
      // Left out when there is none, so events read as before.
      optional<Record<JobActivity>>("activity", &E::activity).omitted_when_default(),
  };
};

}  // namespace nesting::json

// Compiled once, in job_event_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<JobEvent>;
}  // namespace nesting::json
