// Shared fixtures of the shell's tests: a fresh data directory with its
// store, calls through the dispatcher, and a recording channel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "veltrix_app/app_state.hpp"
#include "veltrix_app/commands.hpp"
#include "veltrix_app/setup.hpp"

namespace veltrix::app::testing {

// Only the path is prepared: leftovers at that path are deleted and nothing is created, so the
// caller starts from a directory that does not exist yet.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("veltrix_app_" + name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              std::to_string(reinterpret_cast<std::uintptr_t>(&name)));
  std::filesystem::remove_all(dir);
  return dir;
}

// Records what a watch's channel receives; can be told to refuse.
class RecordingChannel : public EventChannel {
 public:
  // One lock covers the count check and the append, so concurrent senders cannot push the list
  // past the limit. With refuse_after at 2, two messages are stored and the third returns false
  // unrecorded.
  bool send(std::string json_text) override {
    std::lock_guard lock(mutex);
    if (refuse_after >= 0 && static_cast<int>(messages.size()) >= refuse_after) return false;
    messages.push_back(std::move(json_text));
    return true;
  }
  // The flag lives in its own shared allocation, so a test that copied the pointer beforehand can
  // still read it after the channel is gone.
  ~RecordingChannel() override { closed_flag->store(true); }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  // A negative value means no limit; 0 refuses from the first message on.
  int refuse_after = -1;
  std::shared_ptr<std::atomic<bool>> closed_flag = std::make_shared<std::atomic<bool>>(false);
};

struct AppFixture : ::testing::Test {
  void SetUp() override {
    dir = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto s = setup_app(dir, 3);
    // A fatal failure here leaves `state` null, and GoogleTest then skips the test body.
    ASSERT_TRUE(s.has_value()) << s.error().text;
    state = std::make_unique<AppState>(std::move(*s));
  }
  void TearDown() override {
    // The state goes first, so nothing it owns still uses the directory when the files are
    // deleted.
    state.reset();
    std::filesystem::remove_all(dir);
  }
  // The answer of a call; `ok` and the JSON text.
  CommandAnswer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    // A call without an answer is recorded as a failure and replaced by a default CommandAnswer,
    // so the test carries on.
    auto a = invoke_handler(state.get(), name, args, opener);
    EXPECT_TRUE(a.has_value()) << name;
    return a.value_or(CommandAnswer{});
  }
  nlohmann::json value(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return nlohmann::json::parse(a.json);
  }
  std::string error(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    auto v = nlohmann::json::parse(a.json);
    // An error that is a JSON string is returned without its quotes; a structured one comes back
    // as its raw JSON text.
    return v.is_string() ? v.get<std::string>() : a.json;
  }

  std::filesystem::path dir;
  std::unique_ptr<AppState> state;
  // The fixture holds a reference too, so `closed_flag` stays false until the test drops this one
  // as well.
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::vector<nlohmann::json> opened;  // every value the dispatcher asked to open
  // The value is logged before it is checked, so refused ones appear in `opened` too. Every string
  // yields the same channel, which means that several watches in one test share one message list.
  ChannelOpener opener = [this](const nlohmann::json& v) -> std::expected<std::shared_ptr<EventChannel>, std::string> {
    opened.push_back(v);
    if (!v.is_string()) return std::unexpected(std::string("expected a channel"));
    return std::shared_ptr<EventChannel>(channel);
  };
};

}  // namespace veltrix::app::testing
