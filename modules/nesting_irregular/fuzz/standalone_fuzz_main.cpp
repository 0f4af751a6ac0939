// A standalone driver for fuzz targets written against the libFuzzer entry
// LLVMFuzzerTestOneInput, for compilers without libFuzzer. It replays every
// file named on the command line (directories are read file by file), then
// runs a seeded mutation loop over those inputs: byte flips, inserted and
// deleted ranges, repeated ranges, JSON tokens and splices of two inputs.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer, any fault
// aborts the run; the input that caused it is written to crash-<n> first.
//
//   driver [-runs=N] [-seed=S] [-max_len=L] [-seconds=T] corpus...
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Sanitizer reports end in abort, so that the handler below can keep the
// input; a stack trace comes with every report.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

using Input = std::string;

Input current_input;  // written out when a sanitizer reports

void write_crash_input() {
  static int count = 0;
  const std::string name = "crash-" + std::to_string(count++);
  std::ofstream out(name, std::ios::binary);
  out.write(current_input.data(), static_cast<std::streamsize>(current_input.size()));
  std::cerr << "fuzz driver: input written to " << name << "\n";
}

void run_one(const Input& input) {
  current_input = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

void read_inputs(const std::filesystem::path& path, std::vector<Input>& inputs) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) read_inputs(file, inputs);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "fuzz driver: cannot read " << path << "\n";
    return;
  }
  inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-", "0", "1", "-1", "0.5", "1e308", "-1e308",
    "1e-7", "2e9", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "18446744073709551615",
    "18446744073709551616", "\"bins\"", "\"items\"", "\"id\"", "\"copies\"", "\"x\"", "\"y\"", "\"angle\"",
    "\"mirror\"", "90", "180", "270", "89.99999999", "1000000000", "1000000000.5", "\\u0000"};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  Input mutate(const std::vector<Input>& pool, std::size_t max_len) {
    Input data = pool.empty() ? Input() : pool[below(pool.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t s = 0; s < steps; ++s) step(data, pool);
    if (data.size() > max_len) data.resize(max_len);
    return data;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }

  void step(Input& data, const std::vector<Input>& pool) {
    switch (below(7)) {
      case 0:  // flip a bit
        if (!data.empty()) data[below(data.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // random byte
        if (!data.empty()) data[below(data.size())] = static_cast<char>(below(256));
        break;
      case 2: {  // delete a range
        if (data.empty()) break;
        const std::size_t at = below(data.size());
        data.erase(at, 1 + below(std::min<std::size_t>(16, data.size() - at)));
        break;
      }
      case 3: {  // insert a token
        const std::string_view token = kTokens[below(std::size(kTokens))];
        data.insert(below(data.size() + 1), token);
        break;
      }
      case 4: {  // replace a number-like run with a token
        if (data.empty()) break;
        std::size_t at = below(data.size());
        std::size_t end = at;
        while (end < data.size() && (std::isdigit(static_cast<unsigned char>(data[end])) || data[end] == '.' ||
                                     data[end] == 'e' || data[end] == '-'))
          ++end;
        data.replace(at, end - at, kTokens[below(std::size(kTokens))]);
        break;
      }
      case 5: {  // repeat a range
        if (data.empty()) break;
        const std::size_t at = below(data.size());
        const std::size_t len = 1 + below(std::min<std::size_t>(64, data.size() - at));
        const Input chunk = data.substr(at, len);
        for (std::size_t n = 1 + below(8); n > 0; --n) data.insert(at, chunk);
        break;
      }
      default: {  // splice with another input
        if (pool.empty()) break;
        const Input& other = pool[below(pool.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        data.insert(below(data.size() + 1), other.substr(from, 1 + below(other.size() - from)));
        break;
      }
    }
  }

  std::mt19937_64 random_;
};

std::uint64_t number_option(std::string_view arg, std::string_view name, std::uint64_t fallback) {
  if (!arg.starts_with(name)) return fallback;
  return std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10'000, seed = 1, max_len = 4096, seconds = 0;
  std::vector<Input> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) runs = number_option(arg, "-runs=", runs);
    else if (arg.starts_with("-seed=")) seed = number_option(arg, "-seed=", seed);
    else if (arg.starts_with("-max_len=")) max_len = number_option(arg, "-max_len=", max_len);
    else if (arg.starts_with("-seconds=")) seconds = number_option(arg, "-seconds=", seconds);
    else read_inputs(arg, pool);
  }
  // A sanitizer report or an abort ends the process; keep the input first.
  std::signal(SIGABRT, +[](int) { write_crash_input(); });

  for (const Input& input : pool) run_one(input);
  std::cout << "fuzz driver: replayed " << pool.size() << " inputs\n";

  Mutator mutator(seed);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  for (; done < runs; ++done) {
    if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
    Input input = mutator.mutate(pool, max_len);
    run_one(input);
    // Every 64th mutated input joins the pool as material for later ones.
    if (done % 64 == 0 && pool.size() < 4096) pool.push_back(std::move(input));
  }
  std::cout << "fuzz driver: " << done << " mutated runs, seed " << seed << ", no fault\n";
  return 0;
}
