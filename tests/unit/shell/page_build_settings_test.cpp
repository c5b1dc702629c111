#include <gtest/gtest.h>

#include <span>
#include <string>

#include "app/shell/embedded_files.h"
#include "app/shell/page_files.h"

namespace pellox {

// Generated beside this test: the page built with the defaults below.
std::span<const EmbeddedFile> embedded_settings_test_page();

namespace {

struct BuiltPage {
  std::string name;
  std::span<const EmbeddedFile> files;
  std::string relay_addr;
  std::string directory_url;
};

// The page's defaults for the relay and the directory are the build's
// settings: the script of each embedded page carries the values it was built
// with.
TEST(PageBuildSettings, TheEmbeddedPageCarriesTheBuildsRelayAndDirectoryDefaults) {
  const BuiltPage pages[] = {
      {"the program's page", embedded_page_files(), PELLOX_DEFAULT_RELAY_ADDR,
       PELLOX_DEFAULT_DIRECTORY_URL},
      {"a page built with both set", embedded_settings_test_page(), "relay.build-test.invalid:9123",
       "https://directory.build-test.invalid:8443"},
  };
  for (const BuiltPage& page : pages) {
    const PageFiles files(page.files);
    const auto script = files.serve("/assets/index.js");
    ASSERT_TRUE(script) << page.name;
    EXPECT_NE(script->bytes.find('"' + page.relay_addr + '"'), std::string::npos)
        << page.name << " lacks " << page.relay_addr;
    EXPECT_NE(script->bytes.find('"' + page.directory_url + '"'), std::string::npos)
        << page.name << " lacks " << page.directory_url;
  }
  const auto other = PageFiles(embedded_settings_test_page()).serve("/assets/index.js");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->bytes.find(PELLOX_DEFAULT_RELAY_ADDR), std::string::npos)
      << "one default each: the build's value replaces the page's own";
}

}  // namespace
}  // namespace pellox
