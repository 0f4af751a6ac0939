// The free name a download is written under: the counter before the last
// extension, the 120-byte cap kept, and a name that is taken never opened.
#include <fstream>
#include <sstream>

#include "veltrix_app/download_target.hpp"
#include "veltrix_app/web_policy.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DownloadTarget, FirstFreeNameIsCreatedAndEarlierFilesStay) {
  // 116 letters and ".svg": exactly the cap. Then a two-byte letter that
  // would straddle the cut once the counter is added.
  const std::string long_name = std::string(116, 'a') + ".svg";
  std::string straddling = "a";
  for (int i = 0; i < 57; ++i) straddling += "\xc3\xa9";
  straddling += ".svg";
  std::string straddling_cut = "a";
  for (int i = 0; i < 55; ++i) straddling_cut += "\xc3\xa9";
  struct Case {
    std::string suggested;
    std::vector<std::string> taken;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"a.svg", {}, "a.svg"},
      {"a.svg", {"a.svg"}, "a (1).svg"},
      {"a.svg", {"a.svg", "a (1).svg"}, "a (2).svg"},
      {"a.svg", {"a.svg", "a (2).svg"}, "a (1).svg"},
      {"order.tar.gz", {"order.tar.gz"}, "order.tar (1).gz"},
      {"download", {"download"}, "download (1)"},
      {"", {"download", "download (1)"}, "download (2)"},
      // Leading dots go by the name rule; what is left has no extension.
      {".bashrc", {"bashrc"}, "bashrc (1)"},
      {".plan.svg", {"plan.svg"}, "plan (1).svg"},
      {"../../up.json", {"up.json"}, "up (1).json"},
      // A right-to-left override would show it as "exe.svg".
      {"\u202Egvs.exe", {}, "_gvs.exe"},
      {"plan\u2067.svg", {"plan_.svg"}, "plan_ (1).svg"},
      {long_name, {long_name}, std::string(112, 'a') + " (1).svg"},
      {straddling, {straddling}, straddling_cut + " (1).svg"},
  };
  for (const auto& c : cases) {
    const fs::path dir = fresh_dir("download_target");
    fs::create_directories(dir);
    for (const auto& name : c.taken) std::ofstream(dir / name) << "earlier " << name;
    const std::string safe = safe_file_name(c.suggested);
    auto path = claim_free_file(dir, safe);
    ASSERT_TRUE(path.has_value()) << c.suggested << ": " << path.error();
    EXPECT_EQ(path->filename().string(), c.chosen) << c.suggested;
    EXPECT_LE(path->filename().string().size(), kMaxFileNameBytes) << c.suggested;
    EXPECT_TRUE(fs::is_regular_file(*path) && fs::file_size(*path) == 0) << c.suggested;
    for (const auto& name : c.taken) EXPECT_EQ(read_file(dir / name), "earlier " + name) << c.suggested;
    fs::remove_all(dir);
  }
}

TEST(DownloadTarget, CounterKeepsTheCapAndTheExtension) {
  const std::string name = std::string(116, 'b') + ".svg";
  EXPECT_EQ(numbered_file_name(name, 0), name);
  EXPECT_EQ(numbered_file_name(name, 10), std::string(111, 'b') + " (10).svg");
  EXPECT_EQ(numbered_file_name("x.json", 9999), "x (9999).json");
  // An extension that leaves no room for the name counts as part of it.
  const std::string odd = "a." + std::string(117, 'c');
  EXPECT_EQ(numbered_file_name(odd, 1), odd.substr(0, 116) + " (1)");
}

TEST(DownloadTarget, TakenLinksAndFoldersAreSkippedNeverFollowed) {
  const fs::path dir = fresh_dir("download_links");
  fs::create_directories(dir / "a.svg");  // a folder of that name
  const fs::path outside = dir.string() + "_outside.svg";
  fs::create_symlink(outside, dir / "a (1).svg");  // a dangling link
  auto path = claim_free_file(dir, "a.svg");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->filename(), "a (2).svg");
  EXPECT_FALSE(fs::exists(outside));
  fs::remove_all(dir);
}

TEST(DownloadTarget, AFolderThatRefusesFilesIsAFailure) {
  const fs::path missing = fresh_dir("download_missing") / "nowhere";
  auto path = claim_free_file(missing, "a.svg");
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().find("a.svg"), std::string::npos) << path.error();
}

}  // namespace
}  // namespace veltrix::app::testing
