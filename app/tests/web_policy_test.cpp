// The window's decisions without a display: origin checks, asset lookup
// with its fallbacks, content types, the policy header, the channel marker
// and the bare file names of downloads.
#include "veltrix_app/web_policy.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

TEST(Origin, OnlyTheApplicationOriginCounts) {
  for (std::string_view u : {"veltrix://app/index.html", "veltrix://app/", "veltrix://app", "veltrix://app/a?b#c"})
    EXPECT_TRUE(is_application_uri(u)) << u;
  for (std::string_view u : {"veltrix://app.evil/index.html", "veltrix://app:80/", "veltrix://other/",
                             "https://app/index.html", "about:blank", "file:///etc/passwd", "", "VELTRIX://app/"})
    EXPECT_FALSE(is_application_uri(u)) << u;
  EXPECT_EQ(application_path("veltrix://app/manual/en/?x=1"), "/manual/en/");
  EXPECT_EQ(application_path("veltrix://app"), "/");
}

TEST(Origin, OnlyObjectAddressesOfTheApplicationAreDownloads) {
  for (std::string_view u : {"blob:veltrix://app/5b1ec6ef-9da6-4a59-ae0c-79e29a20f65c", "blob:veltrix://app/x"})
    EXPECT_TRUE(is_application_blob_uri(u)) << u;
  for (std::string_view u : {"blob:veltrix://app.evil/x", "blob:https://example.invalid/x", "blob:null/x", "blob:",
                             "veltrix://app/index.html", "blobveltrix://app/x", "BLOB:veltrix://app/x", "data:text/html,x",
                             " blob:veltrix://app/x"})
    EXPECT_FALSE(is_application_blob_uri(u)) << u;
}

TEST(Assets, KeyThenHtmlThenIndexThenStartPage) {
  const unsigned char a[] = {'a'}, b[] = {'b'}, c[] = {'c'};
  const Asset table[] = {{"/index.html", a}, {"/manual.html", b}, {"/guide/index.html", c}};
  struct Case {
    std::string_view path, served;
    bool fallback;
  };
  for (const auto& k : {Case{"/index.html", "/index.html", false}, Case{"/manual", "/manual.html", true},
                        Case{"/guide", "/guide/index.html", true}, Case{"/guide/", "/guide/index.html", true},
                        Case{"/nothing.js", "/index.html", true}}) {
    auto found = resolve_asset(table, k.path);
    ASSERT_NE(found.asset, nullptr) << k.path;
    EXPECT_EQ(found.asset->path, k.served) << k.path;
    EXPECT_EQ(found.fallback, k.fallback) << k.path;
  }
}

TEST(Assets, ContentTypesAndPolicy) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/m/sk-packing-1280.webp"), "image/webp");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/manual/assets/manifest.json"), "application/json");
  EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
  const std::string_view csp = content_security_policy();
  EXPECT_TRUE(csp.starts_with("default-src 'self'; connect-src"));
  EXPECT_TRUE(csp.ends_with("script-src 'self'"));  // no inline script, no eval
  EXPECT_EQ(csp.find("unsafe-eval"), std::string_view::npos);
}

TEST(ChannelMarker, OnlyTheMarkerWithDigitsIsAChannel) {
  EXPECT_EQ(parse_channel_marker(nlohmann::json("__VELTRIX_CHANNEL__:42")).value_or(0), 42u);
  for (const nlohmann::json& v : {nlohmann::json("__VELTRIX_CHANNEL__:"), nlohmann::json("__VELTRIX_CHANNEL__:4x"),
                                  nlohmann::json("42"), nlohmann::json(42), nlohmann::json::object(),
                                  nlohmann::json("__VELTRIX_CHANNEL__:99999999999999999999999")})
    EXPECT_FALSE(parse_channel_marker(v).has_value()) << v.dump();
}

TEST(SafeFileName, BareNameWithoutTraversalOrHiddenFiles) {
  struct Case {
    std::string_view in, out;
  };
  for (const auto& c : {Case{"job-1.svg", "job-1.svg"}, Case{"../../etc/passwd", "passwd"},
                        Case{"..\\..\\x.json", "x.json"}, Case{"..", "download"}, Case{".bashrc", "bashrc"},
                        Case{"a b/c?d*.svg", "c_d_.svg"}, Case{"", "download"}, Case{"/", "download"},
                        Case{"st\xc3\xb4l.json", "st\xc3\xb4l.json"},
                        Case{"order-refined_quick+maxrects-sheet-1.svg", "order-refined_quick+maxrects-sheet-1.svg"},
                        Case{"a b.svg", "a_b.svg"}, Case{"x\xff<y>:\"|.json", "x__y____.json"},
                        Case{"tab\tand\x7f.svg", "tab_and_.svg"}})
    EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(safe_file_name(std::string(300, 'a')).size(), 120u);
  // A two-byte letter that would straddle the 120-byte cut is left out whole.
  std::string straddling(119, 'a');
  straddling.append("\xc3\xa9");
  EXPECT_EQ(safe_file_name(straddling), std::string(119, 'a'));
}

}  // namespace
}  // namespace veltrix::app::testing
