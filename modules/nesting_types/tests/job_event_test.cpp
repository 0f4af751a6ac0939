// Progress event document: exact text and key order, escapes in messages,
// every kind name, the timestamp rule, the final kind of selected jobs and
// the message texts of the services.
#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "nesting_common/checked.hpp"

#include "nesting_types/jobs/job_event_json.hpp"

namespace nesting {
namespace {

TEST(JobEventTest, ExactTextAndRoundTrip) {
  // The members are filled by position: id, sequence, kind, status, timestamp, the two counters
  // and the message. The activity is left unset, which is why no such key follows the message.
  const JobEvent e{"job-1-1", 1, JobEventKind::Queued, JobStatus::Queued, 1700000000000, 0, 0, "solve queued"};
  const std::string text = json::write(e);
  EXPECT_EQ(text,
            R"({"job_id":"job-1-1","sequence":1,"kind":"queued","status":"queued","timestamp_ms":1700000000000,)"
            R"("decoder_evaluations":0,"feasible_evaluations":0,"message":"solve queued"})");
  auto back = json::parse_document<json::Record<JobEvent>>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, e);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const JobEvent odd{"j\xff", max, JobEventKind::Failed, JobStatus::Failed, max, max, max, "a \"b\"\nc\\\x1f"};
  const std::string odd_text = json::write(odd);
  EXPECT_NE(odd_text.find(R"("message":"a \"b\"\nc\\\u001f")"), std::string::npos) << odd_text;
  auto odd_back = json::parse_document<json::Record<JobEvent>>(odd_text);
  ASSERT_TRUE(odd_back) << odd_back.error().message;
  // The invalid byte comes back as U+FFFD, so the record read is not equal to `odd` and the
  // members are compared one by one. The message held only valid characters and must return
  // unchanged.
  EXPECT_EQ(odd_back->job_id, "j\xEF\xBF\xBD");
  EXPECT_EQ(odd_back->message, odd.message);
}

// The work under way follows the eight keys only when there is some.
TEST(JobEventTest, ActivityKeyOnlyWhenTheEventCarriesIt) {
  JobEvent e{"irregular-job-1-1", 4, JobEventKind::Progress, JobStatus::Running, 1700000000000, 1, 0, "m"};
  // The positions are searches done, searches running, the decode state, parts placed and parts in
  // total, as the expected text shows with 3, 2, running, 40 and 174.
  e.activity = JobActivity{3, 2, ContactDecodeState::Running, 40, 174};
  const std::string text = json::write(e);
  EXPECT_EQ(text,
            R"({"job_id":"irregular-job-1-1","sequence":4,"kind":"progress","status":"running",)"
            R"("timestamp_ms":1700000000000,"decoder_evaluations":1,"feasible_evaluations":0,"message":"m",)"
            R"("activity":{"native_searches_done":3,"native_searches_running":2,"contact_decode":"running",)"
            R"("contact_parts_placed":40,"contact_parts":174}})");
  auto back = json::parse_document<json::Record<JobEvent>>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, e);
  // Running is covered by the exact text above; these are the other states. Only the round trip is
  // checked, so their spellings are not fixed here.
  for (ContactDecodeState state : {ContactDecodeState::NotStarted, ContactDecodeState::Finished, ContactDecodeState::Stopped}) {
    e.activity->contact_decode = state;
    auto again = json::parse_document<json::Record<JobEvent>>(json::write(e));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, e);
  }
  // An unset activity must remove the key altogether, and not leave a null behind.
  e.activity.reset();
  EXPECT_EQ(json::write(e).find("activity"), std::string::npos);
}

TEST(JobEventTest, KindNamesAndStatusesAreSeparate) {
  const char* names[] = {"queued", "started", "progress", "cancel_requested", "completed", "cancelled", "failed"};
  // The array follows the numeric order of the enumerators, and the bound of 7 is its length. A
  // new kind needs both extended.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(json::enum_name(static_cast<JobEventKind>(i)), names[i]);
  // A job asked to cancel may still report progress, so kind and status must each be written from
  // their own member, never one from the other.
  const JobEvent e{"j", 3, JobEventKind::Progress, JobStatus::CancelRequested, 0, 5, 4, "5 decoder evaluations"};
  EXPECT_NE(json::write(e).find(R"("kind":"progress","status":"cancel_requested")"), std::string::npos);
}

TEST(JobEventTest, Timestamps) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(event_timestamp_ms(epoch), 0u);
  // A time before the epoch is clamped to 0. Converted to the unsigned result without that, -5000
  // ms would wrap to a huge number.
  EXPECT_EQ(event_timestamp_ms(epoch - seconds(5)), 0u);
  // Fractions of a millisecond are cut off and not rounded: 999.999999 ms past the second gives
  // 999, where rounding would move to the next second.
  EXPECT_EQ(event_timestamp_ms(epoch + seconds(1700000000) + nanoseconds(999999999)), 1700000000999u);
}

TEST(JobEventTest, SelectedFinalKind) {
  EXPECT_EQ(selected_final_event_kind(JobStatus::Completed), JobEventKind::Completed);
  EXPECT_EQ(selected_final_event_kind(JobStatus::Cancelled), JobEventKind::Cancelled);
  EXPECT_EQ(selected_final_event_kind(JobStatus::Failed), JobEventKind::Failed);
  // A status that is not final still has to give a final kind, and it maps to Failed, so a job
  // that stops while marked Running is not reported as completed.
  EXPECT_EQ(selected_final_event_kind(JobStatus::Running), JobEventKind::Failed);
}

TEST(JobEventTest, PolygonSearchSummary) {
  // The four timers add up to 1000000 + 200000 + 30000 + 4000 = 1234000 ns, printed as 1.2 ms. The
  // pairs differ in meaning: the state cache shows hits against decode requests (7/130), the other
  // two caches show hits against entries.
  IrregularSearchDiagnostics d;
  d.decoder_evaluations = 120;
  d.exact_collision_queries = 900;
  d.exact_collision_pairs = 4500;
  d.candidate_generation_ns = 1000000;
  d.containment_ns = 200000;
  d.collision_ns = 30000;
  d.scoring_ns = 4000;
  d.state_cache_hits = 7;
  d.decode_requests = 130;
  d.equivalent_state_collapses = 3;
  d.nfp_cache_hits = 11;
  d.nfp_cache_entries = 12;
  d.contact_cache_hits = 13;
  d.contact_cache_entries = 14;
  EXPECT_EQ(event_messages::polygon_search_summary(d),
            "120 decoded states, 900 exact collision queries / 4500 pairs, geometry 1.2 ms, state cache 7/130, "
            "3 equivalent states collapsed, NFP cache 11/12 entries, contact cache 13/14 entries");
  // The timers' sum saturates instead of wrapping.
  d.candidate_generation_ns = kU64Max;
  // Wrapping would leave 233999 ns and print 0.2 ms. The sum stays at 18446744073709551615 ns
  // instead, which rounds to 18446744073709.6 ms.
  EXPECT_NE(event_messages::polygon_search_summary(d).find("geometry 18446744073709.6 ms"), std::string::npos);
}

// Fixes the whole texts, including the lower-case profile names at the start and numbers without
// digit grouping, so any rewording has to be made here as well.
TEST(JobEventTest, MessageTexts) {
  EXPECT_EQ(event_messages::solve_started(SolveProfile::Quick), "quick solve started");
  EXPECT_EQ(event_messages::irregular_solve_started(SolveProfile::Strong), "strong irregular solve started");
  EXPECT_EQ(event_messages::decoder_evaluations(1234), "1234 decoder evaluations");
  EXPECT_EQ(event_messages::irregular_solve_completed(87), "irregular solve completed in 87 ms");
  EXPECT_EQ(event_messages::refined_search_failed("boom"), "Refined search failed: boom");
}

}  // namespace
}  // namespace nesting
