// The three packing executables run as child processes on small orders,
// with the files and command lines the external runs give them. Their
// certificates are read back: the polygon one by the project's own reader,
// the box one into a box result checked by the project's box validator, the
// rectangle one by a small reader here that checks the geometry.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_irregular/packingsolver_polygon.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "packing_box/validation.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kQuickBudget{
    "--optimization-mode", "not-anytime",
    "--not-anytime-tree-search-queue-size", "64",
    "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "64",
    "--not-anytime-sequential-value-correction-number-of-iterations", "4"};
const std::vector<std::string> kMaximalSpaces{
    "--not-anytime-tree-search-maximal-spaces-queue-size", "8",
    "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", "64"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

// Rows of a CSV text as maps from column name to cell; the header is checked
// against `header`.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text, const std::string& header) {
  std::vector<std::map<std::string, std::string>> rows;
  std::stringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, header);
  const std::vector<std::string> names = cells_of(header);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = cells_of(line);
    EXPECT_EQ(cells.size(), names.size()) << line;
    if (cells.size() != names.size()) continue;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint64_t number(const std::map<std::string, std::string>& row, const std::string& column) {
  return std::stoull(row.at(column));
}

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string error;
  std::uint64_t solutions = 0;  // the "solution {n}" lines on standard output
};

// The number of lines of `out`, each of which must be "solution {n}" with n
// counting from 1.
std::uint64_t solution_lines(const std::string& out) {
  std::uint64_t n = 0;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line, "solution " + std::to_string(++n));
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  return n;
}

class PackingExecutable : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("packing-exe-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::create_directories(dir_ / "run");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path run_dir() const { return dir_ / "run"; }
  fs::path in_run(const std::string& name) const { return run_dir() / name; }

  // Starts the program with standard input from the null device and
  // standard output and error in files outside the run directory.
  pid_t start(const std::string& program, const std::vector<std::string>& arguments) const {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Outcome finish(pid_t pid) const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.error = read_text(dir_ / "stderr.txt");
    // Standard output holds the solution reports alone; a run that ends well
    // has found at least the one it certified.
    outcome.solutions = solution_lines(read_text(dir_ / "stdout.txt"));
    if (outcome.status == 0) {
      EXPECT_GE(outcome.solutions, 1u);
    }
    return outcome;
  }

  Outcome run(const std::string& program, const std::vector<std::string>& arguments) const {
    return finish(start(program, arguments));
  }

  // The names in the run directory after a run.
  std::set<std::string> run_files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(run_dir())) names.insert(entry.path().filename().string());
    return names;
  }

  std::vector<std::string> rectangle_arguments() const {
    std::vector<std::string> a{"--items",       in_run("items-0.csv"),       "--bins",
                               in_run("bins-0.csv"), "--objective",       "variable-sized-bin-packing",
                               "--certificate", in_run("certificate-0.csv"), "--verbosity-level",
                               "0"};
    a.insert(a.end(), kQuickBudget.begin(), kQuickBudget.end());
    a.insert(a.end(), kMaximalSpaces.begin(), kMaximalSpaces.end());
    return a;
  }

  fs::path dir_;
};

// ---- Rectangles ----

struct RectItem {
  std::uint64_t width, height, copies;
  bool oriented;
};
struct RectBin {
  std::uint64_t width, height, copies, cost;
};

std::string rect_items_csv(const std::vector<RectItem>& items) {
  std::string text = "WIDTH,HEIGHT,COPIES,ORIENTED\n";
  for (const RectItem& i : items)
    text += std::to_string(i.width) + "," + std::to_string(i.height) + "," + std::to_string(i.copies) + "," +
            (i.oriented ? "1" : "0") + "\n";
  return text;
}

std::string rect_bins_csv(const std::vector<RectBin>& bins) {
  std::string text = "WIDTH,HEIGHT,COPIES,COST\n";
  for (const RectBin& b : bins)
    text += std::to_string(b.width) + "," + std::to_string(b.height) + "," + std::to_string(b.copies) + "," +
            std::to_string(b.cost) + "\n";
  return text;
}

struct RectReading {
  std::uint64_t placed = 0;
  std::uint64_t cost = 0;
  std::vector<std::uint64_t> sheets_per_type;
};

// Reads a rectangle certificate and checks it against the order: known
// types, one BIN row per bin number before its items, extents that are the
// item's size (turned only when allowed), items inside their sheet and
// apart from each other, no more copies or sheets than the order has.
RectReading read_rectangle_certificate(const std::string& text, const std::vector<RectItem>& items,
                                       const std::vector<RectBin>& bins) {
  RectReading reading;
  reading.sheets_per_type.assign(bins.size(), 0);
  std::map<std::uint64_t, std::size_t> bin_type_of;
  std::map<std::uint64_t, std::vector<std::array<std::uint64_t, 4>>> boxes;
  std::vector<std::uint64_t> copies(items.size(), 0);
  for (const auto& row : csv_rows(text, "TYPE,ID,COPIES,BIN,X,Y,LX,LY")) {
    EXPECT_EQ(number(row, "COPIES"), 1u);
    const std::uint64_t id = number(row, "ID");
    const std::uint64_t bin = number(row, "BIN");
    if (row.at("TYPE") == "BIN") {
      EXPECT_LT(id, bins.size());
      EXPECT_TRUE(bin_type_of.emplace(bin, id).second) << "bin " << bin << " declared twice";
      ++reading.sheets_per_type.at(id);
      reading.cost += bins[id].cost;
      continue;
    }
    EXPECT_EQ(row.at("TYPE"), "ITEM");
    EXPECT_LT(id, items.size());
    EXPECT_TRUE(bin_type_of.contains(bin)) << "item before its bin";
    const RectItem& item = items.at(id);
    const RectBin& sheet = bins.at(bin_type_of.at(bin));
    const std::uint64_t x = number(row, "X"), y = number(row, "Y"), lx = number(row, "LX"), ly = number(row, "LY");
    const bool turned = lx != item.width || ly != item.height;
    if (turned) {
      EXPECT_FALSE(item.oriented) << "an oriented item was turned";
      EXPECT_EQ(lx, item.height);
      EXPECT_EQ(ly, item.width);
    }
    EXPECT_LE(x + lx, sheet.width);
    EXPECT_LE(y + ly, sheet.height);
    for (const auto& other : boxes[bin])
      EXPECT_TRUE(x + lx <= other[0] || other[0] + other[2] <= x || y + ly <= other[1] || other[1] + other[3] <= y)
          << "items overlap in bin " << bin;
    boxes[bin].push_back({x, y, lx, ly});
    ++copies[id];
    ++reading.placed;
  }
  for (std::size_t j = 0; j < items.size(); ++j) EXPECT_LE(copies[j], items[j].copies);
  for (std::size_t t = 0; t < bins.size(); ++t) EXPECT_LE(reading.sheets_per_type[t], bins[t].copies);
  return reading;
}

TEST_F(PackingExecutable, RectangleSolvesAnOrderWithSeveralStockTypes) {
  // Two sheet types; one large sheet holds everything and costs less than
  // the two small sheets the order would otherwise need. Like the runs'
  // files, one row per copy: each row is named once.
  const std::vector<RectItem> items{{53, 103, 1, false}, {203, 53, 1, true}, {53, 103, 1, false},
                                    {403, 303, 1, false}, {103, 103, 1, false}};
  const std::vector<RectBin> bins{{503, 403, 3, 1000}, {1003, 503, 2, 1800}};
  write_text(in_run("items-0.csv"), rect_items_csv(items));
  write_text(in_run("bins-0.csv"), rect_bins_csv(bins));
  const Outcome outcome = run(PACKINGSOLVER_RECTANGLE, rectangle_arguments());
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const RectReading reading = read_rectangle_certificate(read_text(in_run("certificate-0.csv")), items, bins);
  EXPECT_EQ(reading.placed, 5u);
  EXPECT_EQ(reading.cost, 1800u);
  EXPECT_EQ(run_files(), (std::set<std::string>{"items-0.csv", "bins-0.csv", "certificate-0.csv"}));
}

TEST_F(PackingExecutable, RectangleLeavesOutWhatDoesNotFit) {
  const struct {
    const char* name;
    std::vector<RectItem> items;
    std::vector<RectBin> bins;
    std::uint64_t placed;
  } cases[] = {
      // Larger than every sheet, and an oriented piece that fits only turned.
      {"too large", {{600, 100, 1, false}, {100, 300, 1, true}, {100, 100, 4, false}}, {{500, 200, 2, 0}}, 4},
      // One sheet only: the rest stays out.
      {"too few sheets", {{100, 100, 6, false}}, {{200, 200, 1, 5}}, 4},
      // Nothing fits at all: a certificate without rows.
      {"nothing fits", {{300, 300, 2, false}}, {{200, 200, 3, 5}}, 0},
      // A sheet type without copies left is never used, whatever it would hold.
      {"no copies", {{300, 300, 2, false}, {100, 100, 1, false}}, {{400, 400, 0, 1}, {200, 200, 1, 5}}, 1},
      {"no copies at all", {{100, 100, 2, false}}, {{400, 400, 0, 1}}, 0},
  };
  for (const auto& c : cases) {
    write_text(in_run("items-0.csv"), rect_items_csv(c.items));
    write_text(in_run("bins-0.csv"), rect_bins_csv(c.bins));
    const Outcome outcome = run(PACKINGSOLVER_RECTANGLE, rectangle_arguments());
    ASSERT_EQ(outcome.status, 0) << c.name << ": " << outcome.error;
    const RectReading reading = read_rectangle_certificate(read_text(in_run("certificate-0.csv")), c.items, c.bins);
    EXPECT_EQ(reading.placed, c.placed) << c.name;
  }
}

TEST_F(PackingExecutable, RectangleCertificateIsAlwaysWholeWhileRewrittenAndAfterAKill) {
  // An order that keeps the executable busy at a large budget; the texts
  // read while it runs are complete certificates, and so is the one left by
  // a kill.
  std::vector<RectItem> items;
  for (std::uint64_t k = 0; k < 40; ++k) items.push_back({37 + (k * 53) % 211, 29 + (k * 71) % 173, 1 + k % 3, k % 5 == 0});
  const std::vector<RectBin> bins{{1000, 600, 100, 0}};
  write_text(in_run("items-0.csv"), rect_items_csv(items));
  write_text(in_run("bins-0.csv"), rect_bins_csv(bins));
  std::vector<std::string> arguments = rectangle_arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == "64") arguments[i] = "1024";
  const pid_t pid = start(PACKINGSOLVER_RECTANGLE, arguments);
  // Read until the first certificate appears, then kill at once.
  std::size_t texts = 0;
  bool finished = false;
  while (texts == 0 && !finished) {
    const std::string text = read_text(in_run("certificate-0.csv"));
    if (!text.empty()) {
      ++texts;
      EXPECT_EQ(text.back(), '\n');
      read_rectangle_certificate(text, items, bins);
    }
    int status = 0;
    finished = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!finished) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  const std::string last = read_text(in_run("certificate-0.csv"));
  ASSERT_FALSE(last.empty());
  read_rectangle_certificate(last, items, bins);
  // The unnamed file of an interrupted write is never left behind.
  for (const std::string& name : run_files()) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(PackingExecutable, RectangleKeepsACompleteLayoutBeforeALargerBudgetSearches) {
  // One sheet of each type: a type alone leaves two copies out, the two
  // sheets together hold all twelve. A run at a budget above the smallest
  // one must have kept a complete layout before any search at its own queue
  // size offers one, so that a deadline during that search still leaves
  // every copy placed. The order of the offers is read from the report at
  // verbosity 1, which names each layout's search and queue size.
  const std::vector<RectItem> items{{300, 200, 10, false}, {400, 280, 2, false}};
  const std::vector<RectBin> bins{{1000, 600, 1, 10}, {600, 400, 1, 5}};
  write_text(in_run("items-0.csv"), rect_items_csv(items));
  write_text(in_run("bins-0.csv"), rect_bins_csv(bins));
  std::vector<std::string> arguments = rectangle_arguments();
  const std::map<std::string, std::string> larger{
      {"--not-anytime-tree-search-queue-size", "256"},
      {"--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "256"},
      {"--not-anytime-sequential-value-correction-number-of-iterations", "2"},
      {"--not-anytime-tree-search-maximal-spaces-queue-size", "32"},
      {"--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", "256"},
      {"--verbosity-level", "1"}};
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (const auto it = larger.find(arguments[i]); it != larger.end()) arguments[i + 1] = it->second;
  const Outcome outcome = run(PACKINGSOLVER_RECTANGLE, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(read_rectangle_certificate(read_text(in_run("certificate-0.csv")), items, bins).placed, 12u);

  const std::regex offer_line(R"((.+?)(?: at queue (\d+))?: (\d+) left out, (\d+) sheets( \(kept\))?)");
  std::istringstream report(outcome.error);
  bool complete_kept = false;
  std::size_t offers_at_budget = 0;
  for (std::string line; std::getline(report, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, offer_line)) << line;
    if (m[2] == "256") {
      EXPECT_TRUE(complete_kept) << "the search at the run's own budget offered a layout first: " << line;
      ++offers_at_budget;
    }
    complete_kept = complete_kept || (m[3] == "0" && m[5].matched);
  }
  EXPECT_GT(offers_at_budget, 0u) << "the run's own budget was searched";
}

TEST_F(PackingExecutable, RectangleFirstLayoutFillsTheSheetTypesInTurn) {
  // One sheet of each type: the large one holds four copies, the small one
  // the fifth. No type alone holds the order, so only a layout over both
  // types places every copy; it must be the first one offered, so that a
  // deadline at any time leaves every copy placed (the searches of one type
  // alone and the value correction come later, and with many item types the
  // correction takes seconds).
  const std::vector<RectItem> items{{300, 200, 5, true}};
  const std::vector<RectBin> bins{{600, 400, 1, 0}, {300, 200, 1, 0}};
  write_text(in_run("items-0.csv"), rect_items_csv(items));
  write_text(in_run("bins-0.csv"), rect_bins_csv(bins));
  std::vector<std::string> arguments = rectangle_arguments();
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--verbosity-level") arguments[i + 1] = "1";
  const Outcome outcome = run(PACKINGSOLVER_RECTANGLE, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const std::string first = outcome.error.substr(0, outcome.error.find('\n'));
  EXPECT_EQ(first, "tree searches of the sheet types in turn at queue 1: 0 left out, 2 sheets (kept)");
  EXPECT_EQ(read_rectangle_certificate(read_text(in_run("certificate-0.csv")), items, bins).placed, 5u);
}

// ---- Boxes ----

nesting::BoxProject box_order() {
  using nesting::BoxOrientation;
  nesting::BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order";
  p.support = nesting::SupportNone{};
  p.items = {{"i0", "i0", {400, 300, 200}, 6, 1000, {BoxOrientation::Xyz, BoxOrientation::Yxz}},
             {"i1", "i1", {200, 200, 100}, 5, 500, {BoxOrientation::Xyz, BoxOrientation::Zyx, BoxOrientation::Yzx}},
             {"i2", "i2", {900, 500, 300}, 2, 4000, {BoxOrientation::Xyz}}};
  p.containers = {{"c0", {1200, 800, 1000}, 2, 5'000'000, 100'000}, {"c1", {600, 400, 400}, 4, 1'000'000, 50'000}};
  return p;
}

void write_box_files(const nesting::BoxProject& p, const fs::path& items, const fs::path& bins) {
  std::string text = "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,ROTATION_ZXY\n";
  for (const nesting::BoxItem& i : p.items) {
    text += std::to_string(i.dimensions.x) + "," + std::to_string(i.dimensions.y) + "," + std::to_string(i.dimensions.z) +
            "," + std::to_string(i.quantity) + "," + std::to_string(i.quantity) + "," + std::to_string(i.weight_grams);
    for (int o = 0; o < 6; ++o) {
      bool allowed = false;
      for (const auto a : i.orientations) allowed = allowed || static_cast<int>(a) == o;
      text += allowed ? ",1" : ",0";
    }
    text += "\n";
  }
  write_text(items, text);
  text = "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT\n";
  for (const nesting::ContainerType& c : p.containers)
    text += std::to_string(c.dimensions.x) + "," + std::to_string(c.dimensions.y) + "," + std::to_string(c.dimensions.z) +
            "," + std::to_string(c.quantity) + "," + std::to_string(c.cost_micros) + "," +
            std::to_string(c.max_weight_grams) + "\n";
  write_text(bins, text);
}

using Extent = std::array<std::uint64_t, 3>;

Extent extent_of(const std::map<std::string, std::string>& row) {
  return {number(row, "LX"), number(row, "LY"), number(row, "LZ")};
}

// The certificate as a box result: groups by BIN key in ascending order,
// copies numbered per type, extents checked against the rotation.
nesting::BoxResult read_box_certificate(const nesting::BoxProject& p, const std::string& text) {
  static const std::map<std::string, std::pair<nesting::BoxOrientation, std::array<int, 3>>> rotations{
      {"XYZ", {nesting::BoxOrientation::Xyz, {0, 1, 2}}}, {"YXZ", {nesting::BoxOrientation::Yxz, {1, 0, 2}}},
      {"ZYX", {nesting::BoxOrientation::Zyx, {2, 1, 0}}}, {"YZX", {nesting::BoxOrientation::Yzx, {1, 2, 0}}},
      {"XZY", {nesting::BoxOrientation::Xzy, {0, 2, 1}}}, {"ZXY", {nesting::BoxOrientation::Zxy, {2, 0, 1}}}};
  std::map<std::uint64_t, std::pair<std::size_t, std::vector<nesting::BoxPlacement>>> groups;
  std::vector<std::uint64_t> placed(p.items.size(), 0);
  for (const auto& row : csv_rows(text, "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION")) {
    EXPECT_EQ(number(row, "COPIES"), 1u);
    const std::uint64_t id = number(row, "ID");
    const std::uint64_t key = number(row, "BIN");
    if (row.at("TYPE") == "BIN") {
      const auto& d = p.containers.at(id).dimensions;
      EXPECT_EQ(number(row, "X") + number(row, "Y") + number(row, "Z"), 0u);
      const Extent expected{d.x, d.y, d.z};
      EXPECT_EQ(extent_of(row), expected);
      EXPECT_TRUE(groups.emplace(key, std::pair{id, std::vector<nesting::BoxPlacement>{}}).second);
      continue;
    }
    EXPECT_EQ(row.at("TYPE"), "ITEM");
    EXPECT_TRUE(groups.contains(key)) << "item before its bin";
    const auto& [orientation, axes] = rotations.at(row.at("ROTATION"));
    const auto& d = p.items.at(id).dimensions;
    const std::array<std::uint64_t, 3> size{d.x, d.y, d.z};
    const Extent expected{size[axes[0]], size[axes[1]], size[axes[2]]};
    EXPECT_EQ(extent_of(row), expected);
    groups[key].second.push_back(nesting::BoxPlacement{{p.items[id].id, placed[id]++}, orientation,
                                                       {number(row, "X"), number(row, "Y"), number(row, "Z")}});
  }
  std::vector<nesting::PackedContainer> containers;
  std::vector<std::uint64_t> used(p.containers.size(), 0);
  for (auto& [key, group] : groups)
    containers.push_back({p.containers[group.first].id, used[group.first]++, std::move(group.second)});
  std::vector<nesting::ItemRef> unplaced;
  for (std::size_t i = 0; i < p.items.size(); ++i)
    for (std::uint64_t c = placed[i]; c < p.items[i].quantity; ++c) unplaced.push_back({p.items[i].id, c});
  return nesting::finalize_box_layout(p, std::move(containers), std::move(unplaced), "packingsolver_box");
}

TEST_F(PackingExecutable, BoxPacksAnOrderInBothModes) {
  const nesting::BoxProject order = box_order();
  write_box_files(order, in_run("items.csv"), in_run("bins.csv"));
  std::vector<std::string> common{"--items", in_run("items.csv"), "--bins", in_run("bins.csv"), "--objective",
                                  "variable-sized-bin-packing", "--certificate", in_run("certificate.csv"),
                                  "--verbosity-level", "0", "--memory-limit", "1024"};
  std::vector<std::string> budget = common;
  budget.insert(budget.end(), kQuickBudget.begin(), kQuickBudget.end());
  budget.insert(budget.end(), kMaximalSpaces.begin(), kMaximalSpaces.end());
  std::vector<std::string> anytime = common;
  anytime.insert(anytime.end(), {"--optimization-mode", "anytime", "--time-limit", "1"});
  for (const auto& arguments : {budget, anytime}) {
    fs::remove(in_run("certificate.csv"));
    const Outcome outcome = run(PACKINGSOLVER_BOX, arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    const nesting::BoxResult result = read_box_certificate(order, read_text(in_run("certificate.csv")));
    const nesting::ValidationReport report = nesting::validate_box_result(order, result, false);
    EXPECT_TRUE(report.valid) << testing::PrintToString(report.errors);
    EXPECT_EQ(result.metrics.packed_items, 13u);
    EXPECT_EQ(run_files(), (std::set<std::string>{"items.csv", "bins.csv", "certificate.csv"}));
  }
}

TEST_F(PackingExecutable, BoxWithOneContainerTypeAndTheTreeSearchOption) {
  nesting::BoxProject order = box_order();
  order.items.pop_back();
  order.containers.pop_back();
  write_box_files(order, in_run("items.csv"), in_run("bins.csv"));
  std::vector<std::string> arguments{"--items", in_run("items.csv"), "--bins", in_run("bins.csv"), "--objective",
                                     "bin-packing-with-leftovers", "--certificate", in_run("certificate.csv"),
                                     "--verbosity-level", "0", "--memory-limit", "1024"};
  arguments.insert(arguments.end(), kQuickBudget.begin(), kQuickBudget.end());
  arguments.insert(arguments.end(), kMaximalSpaces.begin(), kMaximalSpaces.end());
  arguments.insert(arguments.end(), {"--use-tree-search", "true"});
  const Outcome outcome = run(PACKINGSOLVER_BOX, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const nesting::BoxResult result = read_box_certificate(order, read_text(in_run("certificate.csv")));
  EXPECT_TRUE(nesting::validate_box_result(order, result, false).valid);
  EXPECT_EQ(result.metrics.packed_items, 11u);
  EXPECT_EQ(result.metrics.used_containers, 1u);
}

TEST_F(PackingExecutable, BoxSkipsRowsWithoutCopies) {
  // A container type without copies left and a box type of no copies: the
  // packing uses neither; with no container at all it is empty.
  nesting::BoxProject files = box_order();
  files.containers[0].quantity = 0;
  files.items[1].quantity = 0;
  write_box_files(files, in_run("items.csv"), in_run("bins.csv"));
  std::vector<std::string> arguments{"--items", in_run("items.csv"), "--bins", in_run("bins.csv"), "--objective",
                                     "variable-sized-bin-packing", "--certificate", in_run("certificate.csv"),
                                     "--verbosity-level", "0", "--memory-limit", "1024"};
  arguments.insert(arguments.end(), kQuickBudget.begin(), kQuickBudget.end());
  Outcome outcome = run(PACKINGSOLVER_BOX, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const std::string text = read_text(in_run("certificate.csv"));
  EXPECT_EQ(text.find("BIN,0,"), std::string::npos) << text;
  EXPECT_EQ(text.find("ITEM,1,"), std::string::npos) << text;

  files.containers[1].quantity = 0;
  write_box_files(files, in_run("items.csv"), in_run("bins.csv"));
  outcome = run(PACKINGSOLVER_BOX, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(read_text(in_run("certificate.csv")), "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n");
}

// ---- Polygons ----

nesting::IrregularNestingProject polygon_order() {
  nesting::IrregularNestingProject p;
  p.id = "polygons";
  p.kerf = 1;
  p.item_item_clearance = 2;
  p.item_boundary_clearance = 3;
  nesting::StockSheetType stock;
  stock.id = "sheet";
  stock.width = 540;
  stock.height = 340;
  stock.available_quantity = 3;
  stock.cost_micros = 1000;
  stock.margins = {10, 20, 5, 15};
  p.stock.push_back(stock);
  nesting::IrregularPartType triangle;
  triangle.id = "triangle";
  triangle.label = "Triangle";
  triangle.geometry = nesting::PolygonGeometry{{{0, 0}, {120, 0}, {0, 90}}, {}};
  triangle.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}};
  triangle.quantity = 5;
  nesting::IrregularPartType plate;
  plate.id = "plate";
  plate.label = "Plate";
  plate.geometry = nesting::PolygonGeometry{{{0, 0}, {100, 0}, {100, 60}, {50, 80}, {0, 60}}, {}};
  plate.allowed_orientations = {{0, 0}};
  plate.quantity = 3;
  plate.order_id = "A-17";
  p.parts = {triangle, plate};
  return p;
}

std::vector<std::string> irregular_arguments(const fs::path& run) {
  std::vector<std::string> arguments{"--input",       (run / "input.json").string(),       "--output",
                                     (run / "output.json").string(), "--certificate",
                                     (run / "certificate.json").string(), "--seed", "11", "--verbosity-level", "0"};
  arguments.insert(arguments.end(), kQuickBudget.begin(), kQuickBudget.end());
  return arguments;
}

// The instance as the polygon run writes it: with the integer-grid guard's
// spacings when the project asks for the guard.
nlohmann::json run_instance(const nesting::IrregularNestingProject& order) {
  auto instance = nesting::build_packingsolver_instance(order);
  EXPECT_TRUE(instance.has_value()) << nesting::describe(instance.error());
  if (!instance) return {};
  if (nesting::integer_grid_guard_units(order) == 2) {
    auto& pair = (*instance)["parameters"]["item_item_minimum_spacing"];
    pair = pair.get<std::uint64_t>() + 2;
    auto& boundary = (*instance)["bin_types"][0]["item_bin_minimum_spacing"];
    boundary = boundary.get<std::uint64_t>() + 1;
  }
  return *instance;
}

TEST_F(PackingExecutable, IrregularCertificatePassesThePolygonReader) {
  // 27 instances with slanted edges: the run widens the spacings by the
  // integer-grid guard, and one sheet does not hold them all.
  nesting::IrregularNestingProject several_sheets = polygon_order();
  several_sheets.parts[0].quantity = 24;
  several_sheets.stock[0].available_quantity.reset();
  const struct {
    const char* what;
    nesting::IrregularNestingProject order;
    std::uint64_t guard;
    std::size_t min_sheets;
  } cases[] = {{"margins and clearances", polygon_order(), 0, 1},
               {"the guard and several sheets", several_sheets, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nesting::integer_grid_guard_units(c.order), c.guard);
    write_text(in_run("input.json"), run_instance(c.order).dump());
    const Outcome outcome = run(PACKINGSOLVER_IRREGULAR, irregular_arguments(run_dir()));
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    const auto certificate = nlohmann::json::parse(read_text(in_run("certificate.json")), nullptr, false);
    ASSERT_FALSE(certificate.is_discarded());
    const auto read = nesting::read_packingsolver_certificate(c.order, certificate);
    ASSERT_TRUE(read.has_value()) << nesting::describe(read.error());
    EXPECT_TRUE(read->result.validation.valid);
    EXPECT_TRUE(read->result.unplaced_part_ids.empty());
    EXPECT_GE(read->result.sheets.size(), c.min_sheets);
    EXPECT_EQ(read->snapped_coordinate_count, 0u);
    EXPECT_EQ(run_files(), (std::set<std::string>{"input.json", "output.json", "certificate.json"}));
    fs::remove(in_run("certificate.json"));
    fs::remove(in_run("output.json"));
  }
}

TEST_F(PackingExecutable, IrregularLeavesAValidCertificateEarlyWhenKilledDuringAWideSearch) {
  // A wide queue keeps the executable busy long after its first layout; a
  // kill then leaves that layout, which the reader accepts.
  nesting::IrregularNestingProject order = polygon_order();
  order.parts[0].quantity = 24;
  order.stock[0].available_quantity.reset();
  write_text(in_run("input.json"), run_instance(order).dump());
  std::vector<std::string> arguments = irregular_arguments(run_dir());
  for (std::string& a : arguments)
    if (a == "64") a = "65536";
  const pid_t pid = start(PACKINGSOLVER_IRREGULAR, arguments);
  bool finished = false;
  while (!finished && !fs::exists(in_run("certificate.json"))) {
    int status = 0;
    finished = ::waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!finished) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  const auto certificate = nlohmann::json::parse(read_text(in_run("certificate.json")), nullptr, false);
  ASSERT_FALSE(certificate.is_discarded());
  const auto read = nesting::read_packingsolver_certificate(order, certificate);
  ASSERT_TRUE(read.has_value()) << nesting::describe(read.error());
  EXPECT_TRUE(read->result.validation.valid);
}

TEST_F(PackingExecutable, IrregularRefusesAnInstanceWithSeveralBinTypes) {
  nlohmann::json instance = run_instance(polygon_order());
  instance["bin_types"].push_back(instance["bin_types"][0]);
  write_text(in_run("input.json"), instance.dump());
  const Outcome outcome = run(PACKINGSOLVER_IRREGULAR, irregular_arguments(run_dir()));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "packingsolver_irregular: \"bin_types\" must hold exactly one bin type\n");
  EXPECT_FALSE(fs::exists(in_run("certificate.json")));
}

// ---- Command lines ----

TEST_F(PackingExecutable, RefusesBadCommandLinesWithAMessageAndNoCertificate) {
  write_text(in_run("items-0.csv"), rect_items_csv({{10, 10, 1, false}}));
  write_text(in_run("bins-0.csv"), rect_bins_csv({{100, 100, 1, 0}}));
  write_text(in_run("input.json"), "{\"bin_types\": [");
  const std::string certificate = in_run("certificate-0.csv");
  const auto with = [&](std::vector<std::string> base, std::vector<std::string> extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    return base;
  };
  const std::vector<std::string> rect{"--items", in_run("items-0.csv"), "--bins", in_run("bins-0.csv"),
                                      "--objective", "bin-packing-with-leftovers", "--certificate", certificate};
  const std::vector<std::string> box{"--items", in_run("items-0.csv"), "--bins", in_run("bins-0.csv"),
                                     "--objective", "bin-packing-with-leftovers", "--certificate", certificate};
  const std::vector<std::string> polygon{"--input", in_run("input.json"), "--output", in_run("output.json"),
                                         "--certificate", certificate};
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {PACKINGSOLVER_RECTANGLE, with(rect, {"--time-limit", "3"}), 2,
       "packingsolver_rectangle: unknown option '--time-limit'\n"},
      {PACKINGSOLVER_RECTANGLE, {"--items", in_run("items-0.csv")}, 2, "packingsolver_rectangle: missing option '--bins'\n"},
      {PACKINGSOLVER_RECTANGLE, with(rect, {"--verbosity-level"}), 2,
       "packingsolver_rectangle: option '--verbosity-level' needs a value\n"},
      {PACKINGSOLVER_RECTANGLE, with(rect, {"--optimization-mode", "anytime"}), 1,
       "packingsolver_rectangle: option '--optimization-mode' takes one of 'not-anytime', got 'anytime'\n"},
      {PACKINGSOLVER_RECTANGLE, with(rect, {"--not-anytime-tree-search-queue-size", "0"}), 1,
       "packingsolver_rectangle: option '--not-anytime-tree-search-queue-size' needs a queue size from 1 to 65536\n"},
      {PACKINGSOLVER_RECTANGLE,
       {"--items", in_run("missing.csv"), "--bins", in_run("bins-0.csv"), "--objective", "bin-packing-with-leftovers",
        "--certificate", certificate},
       1, ""},
      {PACKINGSOLVER_BOX, with(box, {"--seed", "1"}), 2, "packingsolver_box: unknown option '--seed'\n"},
      {PACKINGSOLVER_BOX, with(box, {"--time-limit", "soon"}), 1,
       "packingsolver_box: option '--time-limit' needs a non-negative number of seconds, got 'soon'\n"},
      {PACKINGSOLVER_BOX, with(box, {}), 1, ""},  // the rectangle CSV lacks the box columns
      {PACKINGSOLVER_IRREGULAR, with(polygon, {"--seed", "-3"}), 1,
       "packingsolver_irregular: option '--seed' needs a non-negative integer, got '-3'\n"},
      {PACKINGSOLVER_IRREGULAR, with(polygon, {"--bins", "x"}), 2, "packingsolver_irregular: unknown option '--bins'\n"},
      {PACKINGSOLVER_IRREGULAR, polygon, 1, "packingsolver_irregular: the instance is not valid JSON\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.program, c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.error;
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error, c.message);
    }
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(outcome.solutions, 0u);
    EXPECT_FALSE(fs::exists(certificate)) << outcome.error;
    EXPECT_FALSE(fs::exists(in_run("output.json")));
  }
}

}  // namespace
