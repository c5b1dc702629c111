/*
 * Fixes how get_pellox_id treats its file in the app data folder. A stored ID of at least six
 * digits is answered without surrounding blanks and its file is left alone; other content is
 * replaced by nine freshly drawn digits, which are stored for later calls. Threads that race for
 * the first ID must end up with the same one, and when the file cannot be written an ID lasts for
 * one call only.
 */
#include "app/pellox_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

// Holds for drawn IDs only: they have no leading zero, whereas a stored "000123" is valid and
// kept.
bool is_new_id(const std::string& id) {
  return id.size() == 9 && id[0] != '0' &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

struct IdCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file
  std::optional<std::string> kept;  // nothing: a new ID is drawn and stored
};

TEST(PelloxId, KeepsAValidStoredIdAndReplacesAnythingElse) {
  const IdCase cases[] = {
      {"nine digits", "482913775", "482913775"},
      {"six digits padded", " 123456\n", "123456"},
      {"long ID", "12345678901234", "12345678901234"},
      {"leading zeros", "000123", "000123"},
      {"five digits", "12345", std::nullopt},
      {"a letter among six", "12a456", std::nullopt},
      {"inner blank", "123 456", std::nullopt},
      {"full-width digits",
       "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "123456\xFF", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    const auto path = sandbox.app_data() / "pellox_id.txt";
    if (c.file) {
      std::filesystem::create_directories(sandbox.app_data());
      ASSERT_TRUE(replace_whole_file(path, *c.file));
    }
    const std::string id = get_pellox_id();
    if (c.kept) {
      EXPECT_EQ(id, *c.kept) << c.name;
      // Compared with the original content, so " 123456\n" must keep its blank and line break on
      // disk though the answer is trimmed.
      EXPECT_EQ(read_whole_file(path).value(), *c.file) << c.name << ": not rewritten";
    } else {
      EXPECT_TRUE(is_new_id(id)) << c.name << ": " << id;
      EXPECT_EQ(read_whole_file(path).value(), id) << c.name << ": stored without a line end";
      EXPECT_EQ(file_mode(path), 0600u) << c.name;
      EXPECT_EQ(get_pellox_id(), id) << c.name << ": stable afterwards";
    }
  }
}

TEST(PelloxId, DrawsADifferentIdForEachFreshFolder) {
  std::string first;
  {
    // The inner scope ends the first sandbox before the second one is set up.
    UserDirsSandbox sandbox;
    first = get_pellox_id();
  }
  UserDirsSandbox sandbox;
  // Nine digits without a leading zero allow 900,000,000 values, so two equal draws are very
  // unlikely.
  EXPECT_NE(get_pellox_id(), first);
}

TEST(PelloxId, DrawsAFreshIdEachCallWhenTheFileCannotBeWritten) {
  UserDirsSandbox sandbox;
  // A folder in the file's place can be neither read nor replaced as a file, whatever rights the
  // user has.
  std::filesystem::create_directories(sandbox.app_data() / "pellox_id.txt");
  const std::string first = get_pellox_id();
  EXPECT_TRUE(is_new_id(first));
  EXPECT_NE(get_pellox_id(), first);
}

TEST(PelloxId, ThreadsRacingOnAFreshFolderAllGetOneId) {
  UserDirsSandbox sandbox;
  constexpr int kThreads = 16;
  std::vector<std::string> ids(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    threads.emplace_back([&] {
      // The barrier releases the 16 threads together, so that they meet while the file is still
      // missing. Each writes its own element, and the vector is read only after the joins.
      start.arrive_and_wait();
      id = get_pellox_id();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(read_whole_file(sandbox.app_data() / "pellox_id.txt").value(), ids.front());
}

}  // namespace
}  // namespace pellox
