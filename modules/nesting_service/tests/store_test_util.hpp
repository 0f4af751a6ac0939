// Helpers shared by the store tests: a fresh database file in a temporary
// directory, small projects of the three families, raw SQL run through the
// store's own lock (for rows whose operations live elsewhere, such as job
// rows, and for inspecting what was written), and job snapshot texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store_test {

using namespace nesting::store;

// Where test databases live: the memory-backed /dev/shm when the system has
// one (real files and real SQLite, without the disk's sync latency, which
// would make every fresh schema cost a large part of a second), otherwise
// the system's temporary directory.
inline std::filesystem::path test_root() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A unique temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& root = test_root()) {
    std::random_device rd;
    path_ = root /
            ("store-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::unique_ptr<Store> open_or_fail(const std::filesystem::path& file) {
  auto store = db_open(file);
  EXPECT_TRUE(store.has_value()) << (store ? "" : describe(store.error()));
  return store ? std::move(*store) : nullptr;
}

// A store on "nesting.db" in its own temporary directory.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "nesting.db";
    store_ = open_or_fail(file_);
    ASSERT_NE(store_, nullptr);
  }
  Store& store() { return *store_; }

  TempDir dir_;
  std::filesystem::path file_;
  std::unique_ptr<Store> store_;
};

// Runs one statement with text parameters under the store's lock.
inline void exec_sql(Store& store, std::string_view sql, std::vector<std::string> params = {}) {
  auto done = store.locked([&](Db& db) -> StoreStatus {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i)
      if (auto s = stmt->bind_text(static_cast<int>(i + 1), params[i]); !s) return s;
    return stmt->run();
  });
  ASSERT_TRUE(done.has_value()) << sql << ": " << describe(done.error());
}

// Fails the same way the store would, for tests that expect a refusal.
[[nodiscard]] inline StoreStatus try_sql(Store& store, std::string_view sql, std::vector<std::string> params = {}) {
  return store.locked([&](Db& db) -> StoreStatus {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i)
      if (auto s = stmt->bind_text(static_cast<int>(i + 1), params[i]); !s) return s;
    return stmt->run();
  });
}

// The first column of every row, as text (NULL as "<null>").
inline std::vector<std::string> query_column(Store& store, std::string_view sql,
                                             std::vector<std::string> params = {}) {
  auto rows = store.locked([&](Db& db) -> StoreResult<std::vector<std::string>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i)
      if (auto s = stmt->bind_text(static_cast<int>(i + 1), params[i]); !s) return std::unexpected(s.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      auto text = stmt->column_optional_text(0);
      if (text) {
        out.push_back(text->value_or("<null>"));
      } else {
        auto number = stmt->column_i64(0);
        if (!number) return std::unexpected(number.error());
        out.push_back(std::to_string(*number));
      }
    }
  });
  EXPECT_TRUE(rows.has_value()) << sql << ": " << (rows ? "" : describe(rows.error()));
  return rows ? *rows : std::vector<std::string>{};
}

inline std::int64_t query_int(Store& store, std::string_view sql, std::vector<std::string> params = {}) {
  auto rows = query_column(store, sql, std::move(params));
  EXPECT_EQ(rows.size(), 1u) << sql;
  return rows.empty() ? -1 : std::stoll(rows[0]);
}

// A job snapshot text with the given status (all fourteen keys).
inline std::string snapshot_json(std::string_view id, std::string_view project_id, std::string_view status) {
  return std::string(R"({"id":")") + std::string(id) + R"(","project_id":")" + std::string(project_id) +
         R"(","status":")" + std::string(status) +
         R"(","profile":"quick","seed":1,"waste_optimization":{"objective":"minimum_material",)"
         R"("minimum_reusable_width":200,"minimum_reusable_height":200},"remnant_ids":[],)"
         R"("submitted_at_ms":1,"started_at_ms":null,"finished_at_ms":null,"decoder_evaluations":0,)"
         R"("feasible_evaluations":0,"result_available":false,"error":null})";
}

// Inserts a job row of a family's job table (the job rows' own operations
// are not part of these tests).
inline void insert_job(Store& store, std::string_view job_table, std::string_view job_id, std::string_view project_id,
                       std::string_view status) {
  exec_sql(store,
           std::string("INSERT INTO ") + std::string(job_table) +
               "(id, project_id, snapshot_json, result_json, updated_at_ms) VALUES(?1, ?2, ?3, '{}', 1)",
           {std::string(job_id), std::string(project_id), snapshot_json(job_id, project_id, status)});
}

inline void insert_selected_job(Store& store, std::string_view family, std::string_view job_id,
                                std::string_view project_id, std::string_view status) {
  exec_sql(store,
           "INSERT INTO selected_jobs(id, family, project_id, snapshot_json, result_json, updated_at_ms) "
           "VALUES(?1, ?2, ?3, ?4, NULL, 1)",
           {std::string(job_id), std::string(family), std::string(project_id),
            snapshot_json(job_id, project_id, status)});
}

inline NestingProjectWire rect_project(std::string id, std::vector<std::uint32_t> quantities = {2}) {
  NestingProjectWire p;
  p.id = std::move(id);
  p.kerf = 3;
  StockSheetType sheet;
  sheet.id = "sheet";
  sheet.width = 2000;
  sheet.height = 1000;
  p.stock.push_back(sheet);
  for (std::size_t i = 0; i < quantities.size(); ++i) {
    PartType part;
    part.id = "part-" + std::to_string(i);
    part.label = "Part \"" + std::to_string(i) + "\"";
    part.width = 100 + i;
    part.height = 50;
    part.quantity = quantities[i];
    p.parts.push_back(part);
  }
  return p;
}

// rect_project with parts 6 and 4 and a second, smaller board type of which
// two are available: an order with more than one stock type.
inline NestingProjectWire two_board_rect_project(std::string id) {
  NestingProjectWire p = rect_project(std::move(id), {6, 4});
  StockSheetType small = p.stock[0];
  small.id = "small";
  small.width = 600;
  small.height = 400;
  small.available_quantity = 2;
  p.stock.push_back(small);
  return p;
}

inline IrregularNestingProject polygon_project(std::string id) {
  IrregularNestingProject p;
  p.id = std::move(id);
  p.schema_version = 7;  // stored exactly as given
  p.geometry_version = 3;
  StockSheetType sheet;
  sheet.id = "sheet";
  sheet.width = 500;
  sheet.height = 400;
  p.stock.push_back(sheet);
  IrregularPartType part;
  part.id = "tri";
  part.geometry = PolygonGeometry{{{0, 0}, {40, 0}, {0, 30}}, {}};
  part.allowed_orientations = {{0, 0}, {1, 90000}};
  part.quantity = 4;
  p.parts.push_back(part);
  return p;
}

// polygon_project with the versions that the polygon solvers prepare.
inline IrregularNestingProject solvable_polygon_project(std::string id) {
  IrregularNestingProject p = polygon_project(std::move(id));
  p.schema_version = 2;
  p.geometry_version = 1;
  return p;
}

// Three 300 x 300 squares, each on a 500 x 400 sheet of its own, with two
// sheets in stock: every part fits a sheet, but the sheets run out.
inline IrregularNestingProject sheet_short_polygon_project(std::string id) {
  IrregularNestingProject p = solvable_polygon_project(std::move(id));
  p.stock.front().available_quantity = 2;
  p.parts.front().id = "square";
  p.parts.front().geometry = PolygonGeometry{{{0, 0}, {300, 0}, {300, 300}, {0, 300}}, {}};
  p.parts.front().quantity = 3;
  return p;
}

inline BoxProject box_project(std::string id) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = std::move(id);
  p.items.push_back(BoxItem{"a", "Box A", {10, 20, 30}, 3, 500, {BoxOrientation::Xyz}});
  p.containers.push_back(ContainerType{"c", {100, 100, 100}, 1, 0, 100000});
  return p;
}

}  // namespace nesting::store_test
