// The CSV input files of the packing executables: a header line naming the
// columns, then one row per line, cells separated by commas without quoting,
// blanks around a cell ignored, a carriage return before the line feed
// dropped and blank lines skipped. Columns are found by name; integer cells
// are non-negative decimals.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packingsolver_cli {

// Input files larger than this are refused rather than read.
inline constexpr std::uintmax_t kInputFileLimit = 64u << 20;

struct CsvTable {
  std::string source;  // the file name, for messages
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  std::optional<std::size_t> column(std::string_view name) const;
  // The cell of a column as an integer; `fallback` when the column is absent.
  // Refused: a cell that is not a non-negative decimal, or above `maximum`.
  [[nodiscard]] std::expected<std::uint64_t, std::string> integer(std::size_t row, std::string_view name,
                                                                  std::optional<std::uint64_t> fallback,
                                                                  std::uint64_t maximum) const;
};

// The whole file as text, refused beyond kInputFileLimit.
[[nodiscard]] std::expected<std::string, std::string> read_input_file(const std::filesystem::path& path);

// Every row must have as many cells as the header.
[[nodiscard]] std::expected<CsvTable, std::string> parse_csv_table(std::string_view text, std::string source);
[[nodiscard]] std::expected<CsvTable, std::string> read_csv_table(const std::filesystem::path& path);

}  // namespace packingsolver_cli
