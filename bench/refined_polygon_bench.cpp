// Sheets used by the Refined polygon solver on generated polygon orders:
// rectangles, L, U and T profiles, trapezoids, triangles, octagons and
// random convex and concave shapes, in quarter and half turns, clearance 2,
// 5 to 120 parts, on one stock type (large orders need several sheets). For
// every order the program runs the contact decoder alone (the selected
// single-algorithm run) and the Refined solver under a time limit, and
// prints per order the sheets and the leftover area of both against the
// area bound; the totals say how many orders Refined made worse (the target
// is none) and how many fewer sheets it used in all. A plain program (not a
// Google Benchmark loop) because its measure is layout quality under a
// fixed clock.
//
// Usage: refined_polygon_bench [--orders N] [--seconds S] [--sizes 5,20,...]
//                              [--profile quick|standard|strong] [--seed K] [--repeat 0|1] [--detail 0|1]
// Defaults: 3 orders per size, 5 s, sizes 5 20 40 80 120, "strong", seed 1.
// "--repeat 1" solves every order again with the same seed and no clock
// limit and counts the orders whose layouts differ ("differ"; the target is
// none: a run ended by its budgets depends only on the seed). "--detail 1"
// adds the search's rounds, candidates, decodes and evaluation requests.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "polygon_orders.hpp"

namespace {

using namespace nesting;

using polygon_orders::area_bound;
using polygon_orders::order;

double leftover(const IrregularSolveMetrics& m) { return static_cast<double>(m.waste_area_twice) / 2.0; }

std::vector<std::uint64_t> parse_list(const char* text) {
  std::vector<std::uint64_t> out;
  for (const char* p = text; *p;) {
    out.push_back(std::strtoull(p, nullptr, 10));
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t orders = 3, seconds = 5, seed = 1;
  bool repeat = false, detail = false;
  std::vector<std::uint64_t> sizes{5, 20, 40, 80, 120};
  SolveProfile profile = SolveProfile::Strong;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--orders") orders = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--seconds") seconds = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--sizes") sizes = parse_list(argv[i + 1]);
    else if (flag == "--repeat") repeat = std::strcmp(argv[i + 1], "1") == 0;
    else if (flag == "--detail") detail = std::strcmp(argv[i + 1], "1") == 0;
    else if (flag == "--profile") {
      const std::string_view v = argv[i + 1];
      profile = v == "quick" ? SolveProfile::Quick : v == "standard" ? SolveProfile::Standard : SolveProfile::Strong;
    }
  }
  std::printf("%-16s %6s %6s %6s %12s %12s %8s %s\n", "order", "bound", "decode", "refine", "left_decode",
              "left_refine", "secs", "note");
  std::uint64_t decoder_sheets = 0, refined_sheets = 0, worse = 0, differ = 0, failed = 0;
  for (std::uint64_t n : sizes)
    for (std::uint64_t k = 0; k < orders; ++k) {
      const IrregularNestingProject project = order(n, seed + k);
      IrregularContactRunParameters contact;
      contact.project = project;
      auto decoded = decode_irregular_layout(contact);
      RefinedIrregularSettings settings;
      settings.profile = profile;
      settings.seed = seed + k;
      settings.stop.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      const auto start = std::chrono::steady_clock::now();
      auto refined = solve_refined_irregular(project, settings);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!decoded || !refined) {
        ++failed;
        std::printf("%-16s %s\n", project.id.c_str(),
                    !decoded ? describe(decoded.error()).c_str() : describe(refined.error()).c_str());
        continue;
      }
      const IrregularSolveMetrics& d = decoded->result.metrics;
      const IrregularSolveMetrics& r = refined->refined.result.metrics;
      const bool valid = validate_irregular_result(project, refined->refined.result).valid;
      const bool is_worse = !valid || r.placed_part_count < d.placed_part_count ||
                            (r.placed_part_count == d.placed_part_count && r.used_sheet_count > d.used_sheet_count);
      worse += is_worse ? 1 : 0;
      decoder_sheets += d.used_sheet_count;
      refined_sheets += r.used_sheet_count;
      std::string note = is_worse ? "WORSE" : "";
      if (detail)
        note += " rounds=" + std::to_string(refined->rounds) + " cand=" + std::to_string(refined->candidate_states) +
                " dec=" + std::to_string(refined->diagnostics.decoder_evaluations) +
                " req=" + std::to_string(refined->diagnostics.decode_requests);
      if (repeat) {
        RefinedIrregularSettings again = settings;
        again.stop.deadline.reset();
        auto first = solve_refined_irregular(project, again);
        auto second = solve_refined_irregular(project, again);
        if (first && second && !(first->refined.result == second->refined.result)) {
          ++differ;
          note += " differ";
        }
      }
      std::printf("%-16s %6llu %6llu %6llu %12.0f %12.0f %8.2f %s\n", project.id.c_str(),
                  static_cast<unsigned long long>(area_bound(d, project.stock[0])),
                  static_cast<unsigned long long>(d.used_sheet_count), static_cast<unsigned long long>(r.used_sheet_count),
                  leftover(d), leftover(r), secs, note.c_str());
    }
  const double saved = decoder_sheets == 0 ? 0.0 : 100.0 * (static_cast<double>(decoder_sheets) - refined_sheets) / decoder_sheets;
  std::printf("total sheets: decode %llu, refined %llu (%.1f%% fewer); worse orders %llu; failed %llu",
              static_cast<unsigned long long>(decoder_sheets), static_cast<unsigned long long>(refined_sheets), saved,
              static_cast<unsigned long long>(worse), static_cast<unsigned long long>(failed));
  if (repeat) std::printf("; differ %llu", static_cast<unsigned long long>(differ));
  std::printf("\n");
  return worse == 0 && failed == 0 ? 0 : 1;
}
