/*
 * Checks how the page built into the program is stored and served, and which addresses and dropped
 * items the window accepts. PageFiles looks a path up among the embedded files and returns the
 * decompressed bytes with a MIME type, or nothing if the path is unknown or the data is bad. The
 * other tests cover small functions on strings that hold no state.
 */
#include "app/shell/page_files.h"

#include <gtest/gtest.h>

#include "app/shell/main_window.h"

namespace pellox {
namespace {

TEST(PageFiles, ServeTheEmbeddedPageDecompressed) {
  const PageFiles files(embedded_page_files());
  ASSERT_GE(files.count(), 3u);
  const auto index = files.serve("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime_type, "text/html");
  EXPECT_NE(index->bytes.find("/assets/index.js"), std::string::npos);
  const auto root = files.serve("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes, index->bytes);
  const auto script = files.serve("/assets/index.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_NE(script->bytes.find("__pelloxEvent"), std::string::npos);
  const auto style = files.serve("/assets/index.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->mime_type, "text/css");
}

TEST(PageFiles, AreStoredCompressed) {
  std::size_t stored = 0, whole = 0;
  for (const EmbeddedFile& file : embedded_page_files()) {
    stored += file.data.size();
    whole += file.size;
    // The script has to shrink to less than half its size. For the page as a whole it is enough
    // that the total gets smaller, since small files may gain little.
    if (file.path == "/assets/index.js") {
      EXPECT_LT(file.data.size() * 2, file.size);
    }
  }
  EXPECT_LT(stored, whole);
}

TEST(PageFiles, AnswerNothingForUnknownPaths) {
  const PageFiles files(embedded_page_files());
  // Paths are matched as they stand: no "..", trailing slash or lacking leading slash is resolved
  // to a file, even where the result would name an existing one.
  for (const char* path : {"/missing.html", "/assets/", "/index.html/", "index.html",
                           "/../index.html", "/assets/../index.html", ""}) {
    EXPECT_FALSE(files.serve(path)) << path;
  }
}

TEST(PageFiles, RefuseDataThatDoesNotDecompressToItsSize) {
  static const unsigned char kGarbage[] = {1, 2, 3, 4};
  // Four bytes that do not unpack to the promised ten give no answer at all, rather than partial
  // content.
  const EmbeddedFile broken[] = {{"/index.html", kGarbage, 10}};
  EXPECT_FALSE(PageFiles(broken).serve("/index.html"));
}

TEST(MimeTypes, FollowTheExtension) {
  EXPECT_EQ(mime_type_for("/a.html"), "text/html");
  EXPECT_EQ(mime_type_for("/a.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.css"), "text/css");
  EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.png"), "image/png");
  EXPECT_EQ(mime_type_for("/a.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/a"), "application/octet-stream");
}

TEST(PageAddress, IsThePageOriginOnly) {
  EXPECT_TRUE(is_page_address("pellox://localhost/", false));
  EXPECT_TRUE(is_page_address("pellox://localhost/index.html", false));
  EXPECT_TRUE(is_page_address("pellox://localhost", false));
  EXPECT_FALSE(is_page_address("pellox://localhost.evil/", false));
  EXPECT_FALSE(is_page_address("pellox://localhost:80/", false));
  EXPECT_FALSE(is_page_address("pellox://other/", false));
  EXPECT_FALSE(is_page_address("https://localhost/", false));
  EXPECT_FALSE(is_page_address("about:blank", false));
  EXPECT_TRUE(is_page_address("http://localhost:1420/", true));
  EXPECT_FALSE(is_page_address("http://localhost:14200/", true));
  EXPECT_FALSE(is_page_address("pellox://localhost/", true));
}

TEST(DroppedPaths, AreTheLocalFilesOfTheUris) {
  // Escapes are decoded, so %20 becomes a space. Entries that are not file URIs are left out
  // without failing the rest, and the order is kept.
  EXPECT_EQ(dropped_paths(
                {"file:///tmp/a%20b.txt", "https://example.invalid/x", "file:///c", "not a uri"}),
            (std::vector<std::string>{"/tmp/a b.txt", "/c"}));
}

}  // namespace
}  // namespace pellox
