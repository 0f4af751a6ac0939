// Sheets used by the Refined polygon solver on generated polygon orders:
// rectangles, L, U and T profiles, trapezoids, triangles, octagons and
// random convex and concave shapes, in quarter and half turns, clearance 2,
// 5 to 120 parts, on one stock type (large orders need several sheets). For
// every order the program runs the contact decoder alone (the selected
// single-algorithm run), the Refined solver's layout-only road and its
// native road (the road a "refined" job takes), each road under the same
// time limit, and prints per order the sheets and the leftover area against
// the area bound, with the native road's wall time and the cores' worth of
// CPU the process used while it ran (the CPU time of all threads over the
// wall time). The totals say how far the native road's sheets lie above
// the area bound (target: at most 10%), how many fewer sheets it used than
// the contact decoder (target: at least 8%), on how many orders it used more
// sheets than the layout road (target: none) and on how many orders either
// road was worse than the decoder (counted where the decoder alone finishes
// within the limit; "decoder_over_limit" marks the others). "failed" counts orders where the
// decoder or the native road (the road a job takes on these orders, which
// all have a native instance) ends without a layout; a layout-only road
// that runs out of time is reported on its own line. A plain program (not a Google Benchmark
// loop) because its measure is layout quality under a fixed clock.
//
// Usage: refined_polygon_bench [--orders N] [--seconds S] [--millis M] [--sizes 5,20,...]
//                              [--profile quick|standard|strong] [--seed K] [--repeat 0|1] [--detail 0|1]
//                              [--factory 0|1]
// Defaults: 3 orders per size, 5 s, sizes 5 20 40 80 120, "strong", seed 1.
// "--millis" gives the limit in milliseconds instead; a limit of 0 runs
// every road without a time limit, on its profile's budget alone (what a
// job with the time limit 0 does). "--factory 1" takes
// the orders from the polygon Random Factory instead: per order its three
// presets ("small", "medium", "large"; the sizes are ignored).
// "--repeat 1" solves every order again on the native road with the same
// seed and no clock limit and counts the orders whose layouts differ
// ("differ"; the target is none: a run ended by its budgets depends only on
// the seed). "--detail 1" adds, for the layout road, its rounds, candidates,
// decodes, evaluation requests and evaluation-share overruns, the parts on
// each sheet and the weak sheets; for the native road its rounds,
// candidates, native states, native work and its final phases (workers that
// ran one / candidates made / new bests).
#include <sys/resource.h>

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
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "polygon_orders.hpp"

namespace {

using namespace nesting;

using polygon_orders::area_bound;
using polygon_orders::order;

// CPU seconds the whole process has used (every thread).
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A Random Factory order of preset 0 ("small"), 1 ("medium") or 2 ("large").
IrregularNestingProject factory_order(std::uint64_t preset, std::uint64_t seed) {
  IrregularRandomFactoryOptions options;
  options.preset = preset == 0 ? RandomFactoryPreset::Small
                   : preset == 1 ? RandomFactoryPreset::Medium
                                 : RandomFactoryPreset::Large;
  options.seed = seed;
  auto project = generate_random_polygon_project(options);
  return project ? *project : IrregularNestingProject{};
}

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
  std::uint64_t orders = 3, millis = 5000, seed = 1;
  bool repeat = false, detail = false, factory = false;
  std::vector<std::uint64_t> sizes{5, 20, 40, 80, 120};
  SolveProfile profile = SolveProfile::Strong;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--orders") orders = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--seconds") millis = 1000 * std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--millis") millis = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--factory") factory = std::strcmp(argv[i + 1], "1") == 0;
    else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--sizes") sizes = parse_list(argv[i + 1]);
    else if (flag == "--repeat") repeat = std::strcmp(argv[i + 1], "1") == 0;
    else if (flag == "--detail") detail = std::strcmp(argv[i + 1], "1") == 0;
    else if (flag == "--profile") {
      const std::string_view v = argv[i + 1];
      profile = v == "quick" ? SolveProfile::Quick : v == "standard" ? SolveProfile::Standard : SolveProfile::Strong;
    }
  }
  std::printf("%-16s %6s %6s %6s %6s %12s %12s %12s %8s %6s %s\n", "order", "bound", "decode", "layout", "native",
              "left_decode", "left_layout", "left_native", "secs", "cores", "note");
  std::uint64_t bound_sheets = 0, decoder_sheets = 0, layout_sheets = 0, native_sheets = 0;
  std::uint64_t worse = 0, behind_layout = 0, differ = 0, failed = 0, layout_failed = 0;
  double native_cpu = 0.0, native_wall = 0.0;
  if (factory) sizes = {0, 1, 2};  // the presets
  for (std::uint64_t n : sizes)
    for (std::uint64_t k = 0; k < orders; ++k) {
      const IrregularNestingProject project = factory ? factory_order(n, seed + k) : order(n, seed + k);
      IrregularContactRunParameters contact;
      contact.project = project;
      const auto decode_start = std::chrono::steady_clock::now();
      auto decoded = decode_irregular_layout(contact);
      // The floor holds where the decoder alone finishes within the limit.
      const bool decoder_in_time =
          millis == 0 || std::chrono::steady_clock::now() - decode_start <= std::chrono::milliseconds(millis);
      const auto solve = [&](bool layout_only) {
        IrregularRefinedRequest request;
        request.project = project;
        request.profile = profile;
        request.seed = seed + k;
        request.layout_only = layout_only;
        if (millis != 0) request.stop.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        return solve_refined_irregular(std::move(request));
      };
      auto layout = solve(true);
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = process_cpu_seconds();
      auto native = solve(false);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cores = secs > 0.0 ? (process_cpu_seconds() - cpu_start) / secs : 0.0;
      native_cpu += process_cpu_seconds() - cpu_start;
      native_wall += secs;
      // The layout-only road is the road of a job only when the order has no
      // native instance; on an order with one, a layout-only road that runs
      // out of time is reported apart and the order still counts for the
      // road a job takes.
      const bool layout_only_failed = decoded && native && !layout;
      if (!decoded || !native) {
        ++failed;
        std::printf("%-16s %s\n", project.id.c_str(),
                    !decoded ? describe(decoded.error()).c_str() : native.error().message.c_str());
        continue;
      }
      const IrregularSolveMetrics& d = decoded->result.metrics;
      layout_failed += layout_only_failed ? 1 : 0;
      const IrregularSolveMetrics& l = layout ? layout->refined.result.metrics : native->refined.result.metrics;
      const IrregularSolveMetrics& r = native->refined.result.metrics;
      const auto worse_than = [](const IrregularSolveMetrics& a, const IrregularSolveMetrics& b) {
        return a.placed_part_count < b.placed_part_count ||
               (a.placed_part_count == b.placed_part_count && a.used_sheet_count > b.used_sheet_count);
      };
      const bool valid = validate_irregular_result(project, native->refined.result).valid &&
                         (!layout || validate_irregular_result(project, layout->refined.result).valid);
      const bool is_worse = !valid || (decoder_in_time && (worse_than(r, d) || (layout && worse_than(l, d))));
      const bool is_behind = layout && worse_than(r, l);
      worse += is_worse ? 1 : 0;
      behind_layout += is_behind ? 1 : 0;
      bound_sheets += area_bound(d, project.stock[0]);
      decoder_sheets += d.used_sheet_count;
      if (layout) layout_sheets += l.used_sheet_count;
      native_sheets += r.used_sheet_count;
      std::string note = is_worse ? "WORSE" : "";
      if (!decoder_in_time) note += " decoder_over_limit";
      if (layout_only_failed) note += " LAYOUT_ROAD: " + layout.error().message;
      if (is_behind) note += " BEHIND_LAYOUT";
      if (detail && layout) {
        note += " layout: rounds=" + std::to_string(layout->rounds) + " cand=" + std::to_string(layout->candidate_states) +
                " dec=" + std::to_string(layout->diagnostics.decoder_evaluations) +
                " req=" + std::to_string(layout->diagnostics.decode_requests) +
                " overruns=" + std::to_string(layout->evaluation_limit_overruns);
        // Parts per sheet and the weak sheets: where a sheet could be emptied.
        std::string per_sheet, weak;
        for (const IrregularSheetLayout& sheet : layout->refined.result.sheets)
          per_sheet += (per_sheet.empty() ? "" : ",") + std::to_string(sheet.placements.size());
        for (const std::uint64_t w : layout->refined.analysis.weak_sheet_indices)
          weak += (weak.empty() ? "" : ",") + std::to_string(w);
        note += " parts=" + per_sheet + " weak=" + weak;
      }
      if (detail) {
        const IrregularSearchDiagnostics& x = native->diagnostics;
        note += " native: rounds=" + std::to_string(native->rounds) + " cand=" + std::to_string(native->candidate_states) +
                " states=" + std::to_string(x.native_geometry_candidates) + " work=" +
                std::to_string(x.native_work_used) + "/" + std::to_string(x.native_work_limit) +
                " errors=" + std::to_string(x.native_search_errors) +
                " final=" + std::to_string(native->final_phase.phases) + "/" +
                std::to_string(native->final_phase.candidates) + "/" + std::to_string(native->final_phase.improvements);
      }
      if (repeat) {
        IrregularRefinedRequest again;
        again.project = project;
        again.profile = profile;
        again.seed = seed + k;
        auto first = solve_refined_irregular(again);
        auto second = solve_refined_irregular(again);
        if (first && second && !(first->refined.result == second->refined.result)) {
          ++differ;
          note += " differ";
        }
      }
      std::printf("%-16s %6llu %6llu %6llu %6llu %12.0f %12.0f %12.0f %8.2f %6.2f %s\n", project.id.c_str(),
                  static_cast<unsigned long long>(area_bound(d, project.stock[0])),
                  static_cast<unsigned long long>(d.used_sheet_count),
                  static_cast<unsigned long long>(layout ? l.used_sheet_count : 0),
                  static_cast<unsigned long long>(r.used_sheet_count), leftover(d), layout ? leftover(layout->refined.result.metrics) : 0.0,
                  leftover(r), secs, cores, note.c_str());
    }
  const auto percent = [](double part, double whole) { return whole == 0.0 ? 0.0 : 100.0 * part / whole; };
  std::printf("total sheets: bound %llu, decode %llu, layout %llu, native %llu\n",
              static_cast<unsigned long long>(bound_sheets), static_cast<unsigned long long>(decoder_sheets),
              static_cast<unsigned long long>(layout_sheets), static_cast<unsigned long long>(native_sheets));
  std::printf("native: %.1f%% above the area bound (target <= 10%%), %.1f%% fewer than the decoder (target >= 8%%); "
              "orders behind the layout road %llu (target 0); worse than the decoder %llu; failed %llu",
              percent(static_cast<double>(native_sheets) - static_cast<double>(bound_sheets), static_cast<double>(bound_sheets)),
              percent(static_cast<double>(decoder_sheets) - static_cast<double>(native_sheets), static_cast<double>(decoder_sheets)),
              static_cast<unsigned long long>(behind_layout), static_cast<unsigned long long>(worse),
              static_cast<unsigned long long>(failed));
  if (repeat) std::printf("; differ %llu", static_cast<unsigned long long>(differ));
  std::printf("\n");
  std::printf("native road CPU: %.1f s in %.1f s wall, %.2f cores' worth over its runs\n", native_cpu, native_wall,
              native_wall > 0.0 ? native_cpu / native_wall : 0.0);
  if (layout_failed != 0)
    std::printf("layout-only road without a layout by the deadline on %llu orders (their layout column shows 0 and "
                "the layout total leaves them out; a job takes that road only when the order has no native instance)\n",
                static_cast<unsigned long long>(layout_failed));
  return worse == 0 && failed == 0 && behind_layout == 0 ? 0 : 1;
}
