#include "engine/file_transfer/incoming_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace pellox {
namespace {

IncomingFiles table_in(const std::filesystem::path& folder) {
  return IncomingFiles{.folder = [folder] { return folder; }, .files = {}};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CreateIncomingFile, NumbersRepeatedNamesAndKeepsTheCleanName) {
  TempFolder dir;
  auto table = table_in(dir.path());
  std::vector<std::filesystem::path> paths;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    auto created = create_incoming_file(table, id, "docs\\report.pdf", 10);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, "report.pdf");
    paths.push_back(created->path);
  }
  EXPECT_EQ(paths[0], dir.path() / "report.pdf");
  EXPECT_EQ(paths[1], dir.path() / "report (1).pdf");
  EXPECT_EQ(paths[2], dir.path() / "report (2).pdf");
  EXPECT_EQ(table.files.size(), 3u);
}

TEST(CreateIncomingFile, CreatesOwnerOnlyFiles) {
  TempFolder dir;
  auto table = table_in(dir.path());
  auto created = create_incoming_file(table, 1, "secret.txt", 0);
  ASSERT_TRUE(created) << created.error();
  struct stat info {};
  ASSERT_EQ(::stat(created->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CreateIncomingFile, NeverFollowsASymlinkPlantedUnderTheName) {
  TempFolder dir;
  TempFolder outside;
  const auto target = outside.path() / "target.txt";
  write_bytes(target, bytes_of("keep"));
  std::filesystem::create_symlink(target, dir.path() / "report.pdf");
  std::filesystem::create_symlink(outside.path() / "absent.txt", dir.path() / "notes.txt");

  auto table = table_in(dir.path());
  auto over_file = create_incoming_file(table, 1, "report.pdf", 4);
  auto over_dangling = create_incoming_file(table, 2, "notes.txt", 4);
  ASSERT_TRUE(over_file && over_dangling);
  EXPECT_EQ(over_file->path, dir.path() / "report (1).pdf");
  EXPECT_EQ(over_dangling->path, dir.path() / "notes (1).txt");
  ASSERT_TRUE(write_incoming_chunk(table, 1, bytes_of("evil")).value());
  ASSERT_TRUE(write_incoming_chunk(table, 2, bytes_of("evil")).value());
  ASSERT_TRUE(finish_incoming_file(table, 1).value());
  ASSERT_TRUE(finish_incoming_file(table, 2).value());

  EXPECT_EQ(read_bytes(target), bytes_of("keep"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "absent.txt"));
  EXPECT_EQ(read_bytes(dir.path() / "report (1).pdf"), bytes_of("evil"));
}

TEST(CreateIncomingFile, ConcurrentOffersOfOneNameNeverShareAFile) {
  TempFolder dir;
  constexpr int kPerConnection = 40;
  std::vector<std::filesystem::path> paths[2];
  std::vector<std::thread> connections;
  for (auto& mine : paths) {
    connections.emplace_back([&dir, &mine] {
      auto table = table_in(dir.path());
      for (int id = 0; id < kPerConnection; ++id) {
        auto created =
            create_incoming_file(table, static_cast<std::uint64_t>(id % 32), "same.bin", 0);
        if (created) mine.push_back(created->path);
      }
    });
  }
  for (auto& thread : connections) thread.join();
  std::set<std::filesystem::path> distinct(paths[0].begin(), paths[0].end());
  distinct.insert(paths[1].begin(), paths[1].end());
  EXPECT_EQ(paths[0].size() + paths[1].size(), 2u * kPerConnection);
  EXPECT_EQ(distinct.size(), 2u * kPerConnection);
  EXPECT_EQ(dir.names().size(), 2u * kPerConnection);
}

TEST(CreateIncomingFile, RefusesMoreThanThirtyTwoOpenFiles) {
  TempFolder dir;
  auto table = table_in(dir.path());
  for (std::uint64_t id = 0; id < kMaxIncomingFiles; ++id) {
    ASSERT_TRUE(create_incoming_file(table, id, "f", 1ull << 60));
  }
  EXPECT_FALSE(create_incoming_file(table, 100, "f", 1));
  EXPECT_EQ(dir.names().size(), kMaxIncomingFiles);
  // A repeated id replaces its entry, so it is not one file more.
  auto again = create_incoming_file(table, 5, "f", 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(table.files.size(), kMaxIncomingFiles);
  // Once one finishes, a new offer fits again.
  ASSERT_TRUE(finish_incoming_file(table, 0).value());
  EXPECT_TRUE(create_incoming_file(table, 100, "f", 1));
}

TEST(CreateIncomingFile, FailsWhenTheFolderIsUnusable) {
  TempFolder dir;
  const auto not_a_folder = dir.path() / "plain";
  write_bytes(not_a_folder, {});
  auto table = table_in(not_a_folder);
  EXPECT_FALSE(create_incoming_file(table, 1, "a.txt", 1));
  IncomingFiles failing{
      .folder =
          [] {
            return std::expected<std::filesystem::path, std::string>(std::unexpected("no home"));
          },
      .files = {}};
  const auto refused = create_incoming_file(failing, 1, "a.txt", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no home");
  EXPECT_TRUE(table.files.empty());
  EXPECT_TRUE(failing.files.empty());
}

TEST(IncomingFile, WritesChunksAndKeepsTheFinishedFile) {
  TempFolder dir;
  auto table = table_in(dir.path());
  auto created = create_incoming_file(table, 7, "a.txt", 6);
  ASSERT_TRUE(created);
  auto first = write_incoming_chunk(table, 7, bytes_of("abc"));
  auto second = write_incoming_chunk(table, 7, bytes_of("def"));
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ((*first)->received, 3u);
  EXPECT_EQ((*second)->received, 6u);
  EXPECT_EQ((*second)->size, 6u);
  EXPECT_FALSE(write_incoming_chunk(table, 8, bytes_of("x")));
  auto finished = finish_incoming_file(table, 7);
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ((*finished)->name, "a.txt");
  EXPECT_EQ(read_bytes(created->path), bytes_of("abcdef"));
  EXPECT_FALSE(finish_incoming_file(table, 7));
  EXPECT_TRUE(table.files.empty());
}

TEST(IncomingFile, CancelDeletesThePartialFile) {
  TempFolder dir;
  auto table = table_in(dir.path());
  auto created = create_incoming_file(table, 7, "a.txt", 100);
  ASSERT_TRUE(created);
  ASSERT_TRUE(write_incoming_chunk(table, 7, bytes_of("abc")).value());
  EXPECT_EQ(cancel_incoming_file(table, 7), "a.txt");
  EXPECT_FALSE(std::filesystem::exists(created->path));
  EXPECT_EQ(cancel_incoming_file(table, 7), std::nullopt);
}

TEST(IncomingFile, DroppingTheTableLeavesPartialFilesOnDisk) {
  TempFolder dir;
  std::filesystem::path path;
  {
    auto table = table_in(dir.path());
    auto created = create_incoming_file(table, 1, "a.txt", 100);
    ASSERT_TRUE(created);
    ASSERT_TRUE(write_incoming_chunk(table, 1, bytes_of("ab")).value());
    path = created->path;
  }
  EXPECT_EQ(read_bytes(path), bytes_of("ab"));
}

}  // namespace
}  // namespace pellox
