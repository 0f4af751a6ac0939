// The window's decisions without a display: origin checks, asset lookup
// with its fallbacks, content types, the policy header, the channel marker
// and the bare file names of downloads.
#include "veltrix_app/web_policy.hpp"
#include "nesting_common/utf8.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

// The host has to end right after "app": a longer host or a port is refused although the text
// begins the same way.
TEST(Origin, OnlyTheApplicationOriginCounts) {
  for (std::string_view u : {"veltrix://app/index.html", "veltrix://app/", "veltrix://app", "veltrix://app/a?b#c"})
    EXPECT_TRUE(is_application_uri(u)) << u;
  // The upper-case entry pins a case-sensitive comparison, and the empty string stands for a view
  // without an address.
  for (std::string_view u : {"veltrix://app.evil/index.html", "veltrix://app:80/", "veltrix://other/",
                             "https://app/index.html", "about:blank", "file:///etc/passwd", "", "VELTRIX://app/"})
    EXPECT_FALSE(is_application_uri(u)) << u;
  // The query is cut off before the asset lookup, and an address without a path becomes "/".
  EXPECT_EQ(application_path("veltrix://app/manual/en/?x=1"), "/manual/en/");
  EXPECT_EQ(application_path("veltrix://app"), "/");
}

// The part after "blob:" has to name the application's origin; what follows the slash is free, so
// "x" passes as well as a UUID.
TEST(Origin, OnlyObjectAddressesOfTheApplicationAreDownloads) {
  for (std::string_view u : {"blob:veltrix://app/5b1ec6ef-9da6-4a59-ae0c-79e29a20f65c", "blob:veltrix://app/x"})
    EXPECT_TRUE(is_application_blob_uri(u)) << u;
  // The match is exact from the first byte: a leading space, a missing colon or an upper-case
  // scheme is enough to refuse.
  for (std::string_view u : {"blob:veltrix://app.evil/x", "blob:https://example.invalid/x", "blob:null/x", "blob:",
                             "veltrix://app/index.html", "blobveltrix://app/x", "BLOB:veltrix://app/x", "data:text/html,x",
                             " blob:veltrix://app/x"})
    EXPECT_FALSE(is_application_blob_uri(u)) << u;
}

// For "/guide" the lookup misses "/guide" and "/guide.html" and then finds "/guide/index.html". A
// path that matches nothing gets the start page, even when it asks for a script.
TEST(Assets, KeyThenHtmlThenIndexThenStartPage) {
  const unsigned char a[] = {'a'}, b[] = {'b'}, c[] = {'c'};
  // Only the paths matter here; the one-byte contents just fill the entries.
  const Asset table[] = {{"/index.html", a}, {"/manual.html", b}, {"/guide/index.html", c}};
  struct Case {
    std::string_view path, served;
    bool fallback;
  };
  for (const auto& k : {Case{"/index.html", "/index.html", false}, Case{"/manual", "/manual.html", true},
                        Case{"/guide", "/guide/index.html", true}, Case{"/guide/", "/guide/index.html", true},
                        Case{"/nothing.js", "/index.html", true}}) {
    auto found = resolve_asset(table, k.path);
    // This has to be fatal, because the next line dereferences the pointer.
    ASSERT_NE(found.asset, nullptr) << k.path;
    EXPECT_EQ(found.asset->path, k.served) << k.path;
    // The flag is false only for an exact key; the scheme handler logs a line whenever it is true.
    EXPECT_EQ(found.fallback, k.fallback) << k.path;
  }
}

TEST(Assets, ContentTypesAndPolicy) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/m/sk-packing-1280.webp"), "image/webp");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/manual/assets/manifest.json"), "application/json");
  // An extension without a known type is served as plain bytes.
  EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
  const std::string_view csp = content_security_policy();
  EXPECT_TRUE(csp.starts_with("default-src 'self'; connect-src"));
  // Matching the end of the text also pins the order: a source added after 'self', or a directive
  // placed behind script-src, fails here.
  EXPECT_TRUE(csp.ends_with("script-src 'self'"));  // no inline script, no eval
  EXPECT_EQ(csp.find("unsafe-eval"), std::string_view::npos);
}

TEST(ChannelMarker, OnlyTheMarkerWithDigitsIsAChannel) {
  // A refused marker would turn into 0 and fail the comparison instead of reading an empty result.
  EXPECT_EQ(parse_channel_marker(nlohmann::json("__VELTRIX_CHANNEL__:42")).value_or(0), 42u);
  // Refused in turn: no digits, a trailing letter, digits without the prefix, values that are not
  // strings, and a number far above the 64-bit maximum, which must not wrap round to some other
  // channel's id.
  for (const nlohmann::json& v : {nlohmann::json("__VELTRIX_CHANNEL__:"), nlohmann::json("__VELTRIX_CHANNEL__:4x"),
                                  nlohmann::json("42"), nlohmann::json(42), nlohmann::json::object(),
                                  nlohmann::json("__VELTRIX_CHANNEL__:99999999999999999999999")})
    EXPECT_FALSE(parse_channel_marker(v).has_value()) << v.dump();
}

// The name is what follows the last slash or backslash; leading dots are dropped, unsuitable
// characters become "_", and "download" stands in when nothing is left.
TEST(SafeFileName, BareNameWithoutTraversalOrHiddenFiles) {
  struct Case {
    std::string_view in, out;
  };
  // In "a b/c?d*.svg" the directory part goes first, then "?" and "*" are replaced, giving
  // "c_d_.svg". Replacement counts characters, not bytes: U+202E takes three bytes in UTF-8 but
  // leaves a single "_". Valid letters beyond ASCII stay, while the stray byte 0xff is replaced.
  for (const auto& c : {Case{"job-1.svg", "job-1.svg"}, Case{"../../etc/passwd", "passwd"},
                        Case{"..\\..\\x.json", "x.json"}, Case{"..", "download"}, Case{".bashrc", "bashrc"},
                        Case{"a b/c?d*.svg", "c_d_.svg"}, Case{"", "download"}, Case{"/", "download"},
                        Case{"st\xc3\xb4l.json", "st\xc3\xb4l.json"},
                        Case{"order-refined_quick+maxrects-sheet-1.svg", "order-refined_quick+maxrects-sheet-1.svg"},
                        Case{"a b.svg", "a_b.svg"}, Case{"x\xff<y>:\"|.json", "x__y____.json"},
                        Case{"tab\tand\x7f.svg", "tab_and_.svg"},
                        // The bidirectional controls: U+202E would show this
                        // name as "exe.svg".
                        Case{"\u202Egvs.exe", "_gvs.exe"}, Case{"a\u061Cb\u200Ec\u200Fd.svg", "a_b_c_d.svg"},
                        Case{"\u202Aa\u202Bb\u202Cc\u202Dd\u202E.json", "_a_b_c_d_.json"},
                        Case{"\u2066a\u2067b\u2068c\u2069.svg", "_a_b_c_.svg"},
                        // Their neighbours are ordinary characters and stay.
                        Case{"\u061B\u2010\u2070.svg", "\u061B\u2010\u2070.svg"}})
    EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(safe_file_name(std::string(300, 'a')).size(), 120u);
  // A two-byte letter that would straddle the 120-byte cut is left out whole.
  std::string straddling(119, 'a');
  // That makes 121 bytes; a plain cut at 120 would keep 0xc3 alone, which is not valid UTF-8.
  straddling.append("\xc3\xa9");
  EXPECT_EQ(safe_file_name(straddling), std::string(119, 'a'));
}

// The stem gets what the extension leaves of the 120 bytes: 116 for ".svg", 115 for ".json".
TEST(SafeFileName, ALongNameLosesTheEndOfItsStemNeverItsExtension) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string e = "\xc3\xa9";          // é, two bytes
  const std::string ji = "\xe5\x90\x8d";    // 名, three bytes
  const std::string face = "\xf0\x9f\x98\x80";  // four bytes
  // What the page composes for a sheet: at exactly the limit it stays whole.
  const std::string sheet_at_limit =
      std::string(63, 'c') + "-refined_quick+packingsolver_native_geometry-sheet-12.svg";
  // The members own their text because the inputs are temporaries built at run time; a string_view
  // would dangle.
  struct Case {
    std::string in, out;
  };
  // The multi-byte rows follow from the stem's room. For ".svg", 58 two-byte letters fill 116
  // bytes exactly; with a leading "a" only 57 fit, since one more would reach 117. For ".json",
  // "z" and 38 three-byte letters make 115, while 28 four-byte characters stop at 112 because the
  // next would end at 116. Directories and leading dots are removed before the length is measured.
  // In the last row the "extension" is itself longer than the limit, so the name is cut plainly at
  // 120 bytes.
  const std::vector<Case> cases = {
      {std::string(116, 'a') + ".svg", std::string(116, 'a') + ".svg"},
      {std::string(117, 'a') + ".svg", std::string(116, 'a') + ".svg"},
      {std::string(300, 'x') + ".json", std::string(115, 'x') + ".json"},
      {sheet_at_limit, sheet_at_limit},
      // Which end of a stem tells files apart is the page's to keep; here
      // only the extension is known.
      {std::string(200, 'o') + "-sheet-2.svg", std::string(116, 'o') + ".svg"},
      {repeat(e, 58) + ".svg", repeat(e, 58) + ".svg"},
      {repeat(e, 100) + ".svg", repeat(e, 58) + ".svg"},
      {"a" + repeat(e, 100) + ".svg", "a" + repeat(e, 57) + ".svg"},  // é straddling the cut is left out
      {"z" + repeat(ji, 60) + ".json", "z" + repeat(ji, 38) + ".json"},
      {repeat(face, 40) + ".json", repeat(face, 28) + ".json"},
      {"a b/" + std::string(150, '?') + ".svg", std::string(116, '_') + ".svg"},
      {"...." + std::string(130, 'h') + ".svg", std::string(116, 'h') + ".svg"},
      {std::string(130, 'n'), std::string(120, 'n')},
      {"a." + std::string(200, 'q'), ("a." + std::string(200, 'q')).substr(0, 120)},  // no room: no extension
  };
  for (const auto& c : cases) {
    const std::string out = safe_file_name(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Checked apart from the equality, so a wrong expected value in the table, or a changed limit
    // constant, is noticed too.
    EXPECT_LE(out.size(), kMaxFileNameBytes) << c.in;
    // Catches a cut through the middle of a character.
    EXPECT_TRUE(nesting::utf8::is_valid(out)) << c.in;
  }
}

}  // namespace
}  // namespace veltrix::app::testing
