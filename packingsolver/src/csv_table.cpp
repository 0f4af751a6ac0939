// Reading the CSV input files of the packing executables.
#include "packingsolver_cli/csv_table.hpp"

#include <fstream>
#include <iterator>

#include "nesting_common/csv_text.hpp"
#include "nesting_common/utf8.hpp"

namespace packingsolver_cli {

namespace csv_text = nesting::csv_text;

// Loads a file as text, splits it into a header and rows, and hands out integer cells by column
// name. read_csv_table chains the size-limited read and the parsing, passing the path on as the
// source named in messages. Parsing refuses a row whose cell count differs from the header's, and
// integer relies on that when it uses a header position to index a row. Of two columns with the
// same name, the first is found.
std::optional<std::size_t> CsvTable::column(std::string_view name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return std::nullopt;
}

std::expected<std::uint64_t, std::string> CsvTable::integer(std::size_t row, std::string_view name,
                                                            std::optional<std::uint64_t> fallback,
                                                            std::uint64_t maximum) const {
  const auto col = column(name);
  if (!col) {
    // The fallback stands in for a missing column only; a cell that is present but empty still
    // goes through the number check.
    if (fallback) return *fallback;
    return std::unexpected(source + ": column " + std::string(name) + " is missing");
  }
  // `row` counts from 0 over the data rows and must be below rows.size().
  const std::string& cell = rows[row][*col];
  const auto value = csv_text::unsigned_decimal(cell);
  // The message counts data rows from 1, without the header and blank lines, so it can differ from
  // the line number that parse_csv_table reports.
  if (!value || *value > maximum)
    return std::unexpected(source + ": row " + std::to_string(row + 1) + ", column " + std::string(name) + ": '" +
                           cell + "' is not an integer from 0 to " + std::to_string(maximum));
  return *value;
}

std::expected<std::string, std::string> read_input_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected("cannot read " + path.string() + ": " + ec.message());
  // Checking the size before opening keeps an oversized file from being loaded into memory.
  if (size > kInputFileLimit) return std::unexpected(path.string() + " is larger than " + std::to_string(kInputFileLimit) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return text;
}

std::expected<CsvTable, std::string> parse_csv_table(std::string_view text, std::string source) {
  CsvTable table;
  table.source = std::move(source);
  bool have_header = false;
  std::size_t line_number = 0;
  for (const std::string_view line : csv_text::lines(text)) {
    // Counted before blank lines are skipped, so the number matches the line in the file.
    ++line_number;
    if (nesting::utf8::trim_white_space(line).empty()) continue;
    std::vector<std::string> cells;
    // Cells are copied into strings, so the table does not depend on `text`, which read_csv_table
    // drops on return.
    for (const std::string_view cell : csv_text::cells(line)) cells.emplace_back(cell);
    if (!have_header) {
      table.header = std::move(cells);
      have_header = true;
      continue;
    }
    if (cells.size() != table.header.size())
      return std::unexpected(table.source + ": line " + std::to_string(line_number) + " has " +
                             std::to_string(cells.size()) + " cells where the header has " +
                             std::to_string(table.header.size()));
    table.rows.push_back(std::move(cells));
  }
  if (!have_header) return std::unexpected(table.source + ": the header line is missing");
  return table;
}

std::expected<CsvTable, std::string> read_csv_table(const std::filesystem::path& path) {
  auto text = read_input_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_csv_table(*text, path.string());
}

}  // namespace packingsolver_cli
