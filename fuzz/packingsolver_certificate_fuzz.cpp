// Fuzz target of the PackingSolver polygon certificate reader: the input is
// read as JSON text by the documents' depth-limited parser and, when it
// parses, handed to read_packingsolver_certificate for a fixed project with
// margins, clearances, quarter turns and a concave part. Whatever the text,
// the reader must return a result or an error value; a valid result must
// also pass the independent validator again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nesting_irregular/packingsolver_polygon.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/record.hpp"

namespace {

nesting::IrregularPartType part(std::string id, std::vector<nesting::Point> ring, std::uint32_t quantity,
                                std::vector<nesting::OrientationSpec> orientations) {
  nesting::IrregularPartType p;
  p.id = std::move(id);
  p.geometry = nesting::PolygonGeometry{std::move(ring), {}};
  p.quantity = quantity;
  p.allowed_orientations = std::move(orientations);
  return p;
}

const nesting::IrregularNestingProject& fuzz_project() {
  static const nesting::IrregularNestingProject project = [] {
    nesting::IrregularNestingProject p;
    p.id = "fuzz";
    p.kerf = 1;
    p.item_item_clearance = 2;
    p.item_boundary_clearance = 1;
    nesting::StockSheetType stock;
    stock.id = "S";
    stock.width = 1000;
    stock.height = 600;
    stock.cost_micros = 1000;
    stock.margins = nesting::Margins{10, 5, 20, 0};
    stock.available_quantity = 4;
    p.stock = {stock};
    p.parts = {part("sq", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 3, {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}}),
               part("tri", {{0, 0}, {60, 0}, {0, 40}}, 2, {{0, 0}, {4, 180000}}),
               part("L", {{0, 0}, {90, 0}, {90, 30}, {30, 30}, {30, 90}, {0, 90}}, 1, {{0, 0}})};
    return p;
  }();
  return project;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = nesting::json::parse_document<nesting::json::Free>(text);
  if (!tree) return 0;
  auto read = nesting::read_packingsolver_certificate(fuzz_project(), *tree);
  if (read) {
    if (!nesting::validate_irregular_result(fuzz_project(), read->result).valid) std::abort();
  } else {
    (void)nesting::describe(read.error());
  }
  return 0;
}
