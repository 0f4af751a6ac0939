// Which open sheets of one stock type can take a part at all, without
// scanning each sheet's free space. Each sheet is summed up by its fit
// points: a sheet takes a part of padded size (pw, ph) exactly when one of its
// points (w, h) has w >= pw and h >= ph. All points live in one search tree
// ordered by width that also knows the greatest height below each node, so a
// query visits only the points that fit plus a logarithmic path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nesting::detail {

struct FitPoint {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const FitPoint&) const = default;
};

// Keeps only the points that no other point dominates (sorted by width descending).
void keep_maximal_points(std::vector<FitPoint>& points);

class SheetFitIndex {
 public:
  // Replaces the points of the sheet (none before its first call); repeated
  // points count once.
  void set_sheet(std::uint32_t sheet, const std::vector<FitPoint>& points);

  // Appends every sheet with a point that dominates (pw, ph) and is at most
  // max_width wide; a sheet may be appended more than once.
  void sheets_taking(std::uint64_t pw, std::uint64_t ph, std::vector<std::uint32_t>& out,
                     std::uint64_t max_width = UINT64_MAX) const;

  // The least width of a point that dominates (pw, ph); none without one.
  std::optional<std::uint64_t> narrowest_taking(std::uint64_t pw, std::uint64_t ph) const;

  // The greatest height of a point at least pw wide; none without one.
  std::optional<std::uint64_t> tallest_from(std::uint64_t pw) const;

 private:
  struct Node {
    FitPoint point;
    std::uint32_t sheet = 0;
    std::uint32_t priority = 0;
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::uint64_t max_height = 0;  // over the node's subtree
  };

  bool less(const Node& a, const Node& b) const;
  void update(std::int32_t n);
  void split(std::int32_t t, const Node& key, std::int32_t& lo, std::int32_t& hi);  // lo < key <= hi
  std::int32_t merge(std::int32_t a, std::int32_t b);
  void insert(const FitPoint& point, std::uint32_t sheet);
  void erase(const FitPoint& point, std::uint32_t sheet);
  std::optional<std::uint64_t> narrowest_in(std::int32_t t, std::uint64_t pw, std::uint64_t ph) const;
  void collect(std::int32_t t, std::uint64_t pw, std::uint64_t ph, std::uint64_t max_width,
               std::vector<std::uint32_t>& out) const;

  std::vector<Node> nodes_;
  std::vector<std::int32_t> free_nodes_;
  std::int32_t root_ = -1;
  std::uint32_t seed_ = 0x9e3779b9u;
  std::vector<std::vector<FitPoint>> points_of_sheet_;
  std::vector<FitPoint> incoming_;   // set_sheet's sorted copy, kept for its storage
  std::vector<std::int32_t> path_;  // erase's walk down, kept for its storage
};

}  // namespace nesting::detail
