// A self-contained fuzzing driver for targets written against the libFuzzer
// entry point, for toolchains without libFuzzer: it runs every file of a
// seed corpus, then mutates the corpus at random (byte flips, insertions,
// deletions, duplications, splices and dictionary tokens) for a given time.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer, any report
// aborts the run; an input that runs longer than the per-input limit is
// written out and reported as a hang.
//
//   <target> <corpus-dir> <seconds> [seed]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Replays the corpus files in sorted order, then feeds mutated inputs to the target until the
// deadline passes. Both phases go through run, which stores the input in g_current and arms an
// alarm, so that on_hang can write out the bytes being processed. mutate draws its choices from
// the one generator that main seeds, and takes splice material from the corpus, which stays
// unchanged after loading. The handler must be installed before the first run, and the corpus must
// hold at least one entry before anything is picked from it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Applies to mutants only; corpus files are run at their full length.
constexpr std::size_t kMaxInput = 1 << 16;
constexpr unsigned kPerInputSeconds = 10;

// The input in flight, kept for the hang report.
std::vector<std::uint8_t> g_current;

void on_hang(int) {
  static const char kMessage[] = "fuzz: input exceeded the time limit; written to fuzz-hang.bin\n";
  (void)!write(2, kMessage, sizeof kMessage - 1);
  if (FILE* f = std::fopen("fuzz-hang.bin", "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
  }
  // Ends the process at once, without static destructors or atexit handlers, while the target is
  // still in the middle of its call.
  _exit(2);
}

void run(const std::vector<std::uint8_t>& input) {
  // Copied before the alarm is armed, so the handler finds this input and not the previous one.
  g_current = input;
  alarm(kPerInputSeconds);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  // Cancels the pending alarm; otherwise it could fire between inputs and report one that had
  // already finished.
  alarm(0);
}

// Markup and group-code fragments that random bytes rarely produce.
const std::vector<std::string> kDictionary = {
    "<", ">", "/>", "</", "<!--", "-->", "<!DOCTYPE svg>", "<?xml?>", "<svg ", "</svg>", "<g ", "</g>",
    "<polygon ", "</polygon>", "<defs>", "</defs>", "<symbol>", "<clipPath>", "<mask>", " points='", "'", "\"",
    " id=\"", " transform=\"", "translate(", "scale(", "rotate(", "matrix(", ")", " viewBox=\"", " width=\"",
    " height=\"", "mm", "px", "%", "&amp;", "=", ",", " ", "\t", "\r\n", "\n", "-", "+", ".", ".0", "0",
    "9223372036854775807", "-9223372036854775808", "1000000000", "18446744073709551615",
    "0\nLWPOLYLINE\n", "0\nEOF\n", "9\n$INSUNITS\n", "70\n", "70\n1\n", "10\n", "20\n", "42\n", "90\n", "5\n", "8\n",
    "\xc2\xa0", "\xe2\x80\x83", "\xff", "\x00"};

// Applies one to eight random edits to its own copy of the data. An edit that needs existing bytes
// does nothing on empty data but still uses up its round. The corpus must not be empty, since the
// splice indexes into it.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> data, const std::vector<std::vector<std::uint8_t>>& corpus,
                                 std::mt19937_64& rng) {
  // Gives an index from 0 to n - 1, or 0 when n is 0. Insertions pass size + 1 so that the end of
  // the data is a possible position too.
  const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:
        if (!data.empty()) data[pick(data.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1: data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)), static_cast<std::uint8_t>(rng())); break;
      case 2:
        if (!data.empty()) {
          const std::size_t at = pick(data.size());
          // The length is capped by what remains: with 10 bytes and a start at 7, it is 1 to 3, so
          // the erased range never passes the end.
          const std::size_t len = 1 + pick(std::min<std::size_t>(data.size() - at, 64));
          data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
        break;
      case 3:
        if (!data.empty()) {
          const std::size_t at = pick(data.size());
          const std::size_t len = 1 + pick(std::min<std::size_t>(data.size() - at, 256));
          // Copied out first, because inserting into a vector from its own range is not allowed:
          // the insertion may move or reallocate the bytes being read.
          const std::vector<std::uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                data.begin() + static_cast<std::ptrdiff_t>(at + len));
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)), piece.begin(), piece.end());
        }
        break;
      case 4:
      // Two of the seven cases lead here, so dictionary tokens are drawn twice as often as each
      // other edit.
      case 5: {
        const std::string& token = kDictionary[pick(kDictionary.size())];
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)), token.begin(), token.end());
        break;
      }
      default: {
        const auto& other = corpus[pick(corpus.size())];
        if (other.empty()) break;
        const std::size_t at = pick(other.size());
        const std::size_t len = 1 + pick(other.size() - at);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)),
                    other.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(at + len));
        break;
      }
    }
  }
  // Cut only after all rounds, so the data may exceed the limit in between.
  if (data.size() > kMaxInput) data.resize(kMaxInput);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus-dir> <seconds> [seed]\n", argv[0]);
    return 64;
  }
  const double seconds = std::atof(argv[2]);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  signal(SIGALRM, on_hang);

  std::vector<std::vector<std::uint8_t>> corpus;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives each file a fixed index, so the same seed and
  // corpus yield the same sequence of mutants.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An empty corpus gets one empty input, which keeps the modulo by corpus.size() below from
  // dividing by zero.
  if (corpus.empty()) corpus.emplace_back();
  for (const auto& input : corpus) run(input);

  std::mt19937_64 rng(seed);
  std::uint64_t executions = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  // The clock is read only between inputs, so the last one may end after the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    // Mostly mutate a seed; sometimes keep mutating a mutant, which reaches
    // further from well-formed documents.
    std::vector<std::uint8_t> input = corpus[rng() % corpus.size()];
    // One to four generations of up to eight edits each, so a seed receives at most 32 edits
    // before it is run.
    const int generations = 1 + static_cast<int>(rng() % 4);
    for (int g = 0; g < generations; ++g) input = mutate(std::move(input), corpus, rng);
    run(input);
    ++executions;
  }
  std::printf("%s: %llu mutated inputs over %zu seeds, no finding\n", argv[0],
              static_cast<unsigned long long>(executions), corpus.size());
  return 0;
}
