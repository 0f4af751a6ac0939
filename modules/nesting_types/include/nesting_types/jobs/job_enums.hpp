// Enumerations shared by the whole system for jobs and their results: the
// workspace of a job, the selectable single algorithms, the search effort,
// where a job stands in its life and how far a polygon outcome is proven.
// Each is held as a one-byte code; the code is the variant's position in its
// name table (see job_enums_json.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nesting {

// The workspace of a project or job.
enum class ProjectFamily : std::uint8_t { Rectangles = 0, Polygons = 1, Boxes = 2 };

// The names of the families by code: the one table that the JSON form, the
// store's family columns and their messages share.
inline constexpr std::array<std::string_view, 3> kProjectFamilyNames{"rectangles", "polygons", "boxes"};

// The single algorithm of a selected-algorithm run. The Refined solvers are
// not among them: their run contexts carry the plain text "refined".
enum class SolverAlgorithm : std::uint8_t {
  PackingSolver = 0,
  Baseline = 1,
  MaxrectsBssf = 2,
  SkylineBottomLeft = 3,
  GuillotineBssf = 4,
};

// The search effort of a job, independent of its time limit.
enum class SolveProfile : std::uint8_t { Quick = 0, Standard = 1, Strong = 2 };

// Where a job stands in its life.
enum class JobStatus : std::uint8_t {
  Queued = 0,
  Running = 1,
  CancelRequested = 2,
  Completed = 3,
  Cancelled = 4,
  Failed = 5,
};

// A job whose status is terminal changes no more (completed, cancelled, failed).
constexpr bool is_terminal(JobStatus status) {
  switch (status) {
    case JobStatus::Queued:
    case JobStatus::Running:
    case JobStatus::CancelRequested: return false;
    case JobStatus::Completed:
    case JobStatus::Cancelled:
    case JobStatus::Failed: return true;
  }
  return false;
}

// How far the outcome of a Refined polygon search is proven.
enum class SearchStatus : std::uint8_t { BestKnown = 0, CertifiedPrimaryAndWaste = 1 };

}  // namespace nesting
