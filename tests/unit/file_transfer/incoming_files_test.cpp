/*
 * Exercises the table of files being received, with real files in a temporary folder. Creating an
 * entry opens a partial file under a ".part" name, chunks are added by transfer id, and finishing
 * drops the entry and moves the data to a final name. Cancelling, discarding or destroying the
 * table deletes the partial files instead. A name is chosen twice, for the temporary file and
 * again at the end, so the tests check paths at both points.
 */
#include "engine/file_transfer/incoming_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_transfer/received_file_name.h"
#include "temp_folder.h"

namespace pellox {
namespace {

// Makes an empty table. The callback owns a copy of the path, so the table may outlive the
// argument.
IncomingFiles table_in(const std::filesystem::path& folder) {
  return IncomingFiles{.folder = [folder] { return folder; }, .files = {}};
}

// Iterators cannot convert to bytes, so the braces select the range constructor and not a
// two-element list.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CreateIncomingFile, NumbersRepeatedNamesAndKeepsTheCleanName) {
  TempFolder dir;
  auto table = table_in(dir.path());
  std::vector<std::filesystem::path> paths;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    // The three entries stay open together, which is what forces the numbering of the temporary
    // names.
    auto created = create_incoming_file(table, id, "docs\\report.pdf", 10);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, "report.pdf");
    paths.push_back(created->path);
  }
  // Each is written under a temporary name of its own...
  EXPECT_EQ(paths[0], dir.path() / "report.pdf.part");
  EXPECT_EQ(paths[1], dir.path() / "report (1).pdf.part");
  EXPECT_EQ(paths[2], dir.path() / "report (2).pdf.part");
  EXPECT_EQ(table.files.size(), 3u);
  // ...and, once complete, takes the first free form of its name.
  for (const std::uint64_t id : {2, 1, 3}) {
    const auto finished = finish_incoming_file(table, id);
    // The result has two layers: the outer one is empty when the id is unknown, and the inner one
    // holds an error when finishing failed. Both need checking before the file is read from it. No
    // chunk was written although 10 bytes were offered, so finishing does not depend on the
    // offered size.
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ((*finished)->name, "report.pdf");
    paths.push_back((*finished)->path);
  }
  // The order of finishing decides, not the temporary number. Id 2 ends first, so what was "report
  // (1).pdf.part" becomes "report.pdf", and id 1 then gets "report (1).pdf".
  EXPECT_EQ(paths[3], dir.path() / "report.pdf");
  EXPECT_EQ(paths[4], dir.path() / "report (1).pdf");
  EXPECT_EQ(paths[5], dir.path() / "report (2).pdf");
  // The list is sorted by byte, and a space comes before a dot, so the numbered names precede the
  // plain one.
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
}

TEST(IncomingFile, NeverReplacesAFileThatTookItsNameMeanwhile) {
  TempFolder dir;
  auto table = table_in(dir.path());
  ASSERT_TRUE(create_incoming_file(table, 1, "a.txt", 3));
  ASSERT_TRUE(write_incoming_chunk(table, 1, bytes_of("new")).value());
  // The final name was free at the time of the offer and is taken only now, so a name picked at
  // the offer would be out of date by the end.
  write_bytes(dir.path() / "a.txt", bytes_of("old"));
  // A folder blocks a name just as a file does, which pushes the result on to number 2.
  std::filesystem::create_directory(dir.path() / "a (1).txt");
  const auto finished = finish_incoming_file(table, 1);
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ((*finished)->path, dir.path() / "a (2).txt");
  EXPECT_EQ(read_bytes(dir.path() / "a.txt"), bytes_of("old"));
  EXPECT_EQ(read_bytes(dir.path() / "a (2).txt"), bytes_of("new"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a (1).txt", "a (2).txt", "a.txt"}));
}

TEST(CreateIncomingFile, CreatesOwnerOnlyFiles) {
  TempFolder dir;
  auto table = table_in(dir.path());
  auto created = create_incoming_file(table, 1, "secret.txt", 0);
  ASSERT_TRUE(created) << created.error();
  struct stat info {};
  ASSERT_EQ(::stat(created->path.c_str(), &info), 0);
  // The mask drops the file type bits. The partial file must already be private, since data is
  // written to it before it gets its final name.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto finished = finish_incoming_file(table, 1);
  ASSERT_TRUE(finished && *finished);
  // Checked again because the move to the final name must not widen the permissions.
  ASSERT_EQ(::stat((*finished)->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CreateIncomingFile, NeverFollowsASymlinkPlantedUnderTheName) {
  TempFolder dir;
  TempFolder outside;
  const auto target = outside.path() / "target.txt";
  write_bytes(target, bytes_of("keep"));
  // Under a final name, and under a temporary one.
  std::filesystem::create_symlink(target, dir.path() / "report.pdf");
  std::filesystem::create_symlink(outside.path() / "absent.txt", dir.path() / "notes.txt.part");

  auto table = table_in(dir.path());
  // The link holds the final name only, so the temporary name is still free and is used without a
  // number.
  auto over_file = create_incoming_file(table, 1, "report.pdf", 4);
  // The link under "notes.txt.part" points to nothing. A check that follows links would call the
  // name free, and opening it could then create the file outside, so the link itself must count as
  // taken.
  auto over_dangling = create_incoming_file(table, 2, "notes.txt", 4);
  ASSERT_TRUE(over_file && over_dangling);
  EXPECT_EQ(over_file->path, dir.path() / "report.pdf.part");
  EXPECT_EQ(over_dangling->path, dir.path() / "notes (1).txt.part");
  ASSERT_TRUE(write_incoming_chunk(table, 1, bytes_of("evil")).value());
  ASSERT_TRUE(write_incoming_chunk(table, 2, bytes_of("evil")).value());
  const auto report = finish_incoming_file(table, 1);
  const auto notes = finish_incoming_file(table, 2);
  ASSERT_TRUE(report && *report && notes && *notes);
  // The link still holds "report.pdf", so the finished file goes to the next number instead of
  // replacing or following it.
  EXPECT_EQ((*report)->path, dir.path() / "report (1).pdf");
  // Here only the temporary name was blocked, so the final name needs no number.
  EXPECT_EQ((*notes)->path, dir.path() / "notes.txt");

  EXPECT_EQ(read_bytes(target), bytes_of("keep"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "absent.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "report.pdf"));
  EXPECT_EQ(read_bytes(dir.path() / "report (1).pdf"), bytes_of("evil"));
  EXPECT_EQ(read_bytes(dir.path() / "notes.txt"), bytes_of("evil"));
}

TEST(CreateIncomingFile, ConcurrentOffersOfOneNameNeverShareAFile) {
  TempFolder dir;
  // The last 8 offers of each connection repeat an id, so they replace an
  // entry (whose partial file goes, and whose name may be taken again).
  constexpr int kPerConnection = 40;
  // The two tables share a folder but know nothing of each other, so only the file system can
  // settle who gets a name.
  IncomingFiles tables[2] = {table_in(dir.path()), table_in(dir.path())};
  std::size_t created_count[2] = {0, 0};
  std::vector<std::thread> connections;
  for (int c = 0; c < 2; ++c) {
    // Each thread gets references to its own table and counter, so the threads share nothing in
    // memory. The arrays outlive them because of the join below.
    connections.emplace_back([&table = tables[c], &count = created_count[c]] {
      for (int id = 0; id < kPerConnection; ++id) {
        // Ids run from 0 to 31 and then from 0 to 7 again, for 40 offers a thread.
        if (create_incoming_file(table, static_cast<std::uint64_t>(id % 32), "same.bin", 0)) {
          ++count;
        }
      }
    });
  }
  for (auto& thread : connections) thread.join();
  // All 80 offers must succeed: losing a race for a name means trying the next number, not
  // failing.
  EXPECT_EQ(created_count[0] + created_count[1], 2u * kPerConnection);
  // Every file still open has a file of its own.
  std::set<std::filesystem::path> distinct;
  for (const auto& table : tables) {
    for (const auto& [id, file] : table.files) distinct.insert(file.file.path());
  }
  // Each table ends with 32 entries, as the 8 repeats replaced others, so there are 64 different
  // paths and as many files.
  EXPECT_EQ(distinct.size(), 2u * kMaxIncomingFiles);
  EXPECT_EQ(dir.names().size(), 2u * kMaxIncomingFiles);
}

TEST(CreateIncomingFile, RefusesMoreThanThirtyTwoOpenFiles) {
  TempFolder dir;
  auto table = table_in(dir.path());
  for (std::uint64_t id = 0; id < kMaxIncomingFiles; ++id) {
    // An offer of 2^60 bytes must be accepted: the size is taken as announced and not compared
    // with the free space.
    ASSERT_TRUE(create_incoming_file(table, id, "f", 1ull << 60));
  }
  EXPECT_FALSE(create_incoming_file(table, 100, "f", 1));
  // The refusal comes without leaving a partial file.
  EXPECT_EQ(dir.names().size(), kMaxIncomingFiles);
  // A repeated id replaces its entry, and its partial file, so it is not one
  // file more.
  const auto replaced = table.files.at(5).file.path();
  auto again = create_incoming_file(table, 5, "f", 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(table.files.size(), kMaxIncomingFiles);
  // Entry 5 held "f (5).part". For that name to be gone now, the new file has to be opened before
  // the old one is deleted; otherwise the freed name would be the first one free and be taken
  // again.
  EXPECT_FALSE(std::filesystem::exists(replaced));
  EXPECT_EQ(dir.names().size(), kMaxIncomingFiles);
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
  // Here the folder callback itself fails, and its text must come through unchanged.
  IncomingFiles failing{
      .folder =
          [] {
            return std::expected<std::filesystem::path, std::string>(std::unexpected("no home"));
          },
      .files = {}};
  const auto refused = create_incoming_file(failing, 1, "a.txt", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no home");
  // A failed offer adds no entry, so it takes no place under the limit.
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
  // Each write returns the total so far next to the offered size: 3 of 6, then 3 + 3 = 6 of 6.
  EXPECT_EQ((*first)->received, 3u);
  EXPECT_EQ((*second)->received, 6u);
  EXPECT_EQ((*second)->size, 6u);
  // An id without an entry gives an empty outer result, which is different from a write error.
  EXPECT_FALSE(write_incoming_chunk(table, 8, bytes_of("x")));
  // Nothing goes by the real name before the end.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt.part"}));
  auto finished = finish_incoming_file(table, 7);
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ((*finished)->name, "a.txt");
  EXPECT_EQ((*finished)->path, dir.path() / "a.txt");
  EXPECT_EQ(read_bytes((*finished)->path), bytes_of("abcdef"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt"}));
  // Finishing removed the entry, so a second end for the same id finds nothing.
  EXPECT_FALSE(finish_incoming_file(table, 7));
  EXPECT_TRUE(table.files.empty());
}

TEST(IncomingFile, CancelDeletesThePartialFile) {
  TempFolder dir;
  auto table = table_in(dir.path());
  auto created = create_incoming_file(table, 7, "a.txt", 100);
  ASSERT_TRUE(created);
  ASSERT_TRUE(write_incoming_chunk(table, 7, bytes_of("abc")).value());
  // Cancelling returns the name of the dropped file, so a caller can tell a real cancel from one
  // for an unknown id, which gives nullopt.
  EXPECT_EQ(cancel_incoming_file(table, 7), "a.txt");
  EXPECT_FALSE(std::filesystem::exists(created->path));
  EXPECT_EQ(cancel_incoming_file(table, 7), std::nullopt);
}

TEST(IncomingFile, DiscardingOrDroppingTheTableRemovesEveryPartialFile) {
  TempFolder dir;
  {
    auto table = table_in(dir.path());
    // The higher id goes in first, to show that discarding lists the entries by ascending id and
    // not by arrival.
    for (const std::uint64_t id : {4, 2}) {
      ASSERT_TRUE(create_incoming_file(table, id, "a.txt", 100));
      ASSERT_TRUE(write_incoming_chunk(table, id, bytes_of("ab")).value());
    }
    ASSERT_TRUE(create_incoming_file(table, 9, "b.txt", 100));
    ASSERT_TRUE(finish_incoming_file(table, 9).value());
    // Two partial files under different temporary names, and the finished "b.txt", which has left
    // the table and so survives the discard.
    ASSERT_EQ(dir.names().size(), 3u);
    EXPECT_EQ(discard_incoming_files(table),
              (std::vector<std::pair<std::uint64_t, std::string>>{{2, "a.txt"}, {4, "a.txt"}}));
    EXPECT_TRUE(table.files.empty());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt"}));
  }
  {
    auto table = table_in(dir.path());
    ASSERT_TRUE(create_incoming_file(table, 1, "c.txt", 100));
    ASSERT_TRUE(write_incoming_chunk(table, 1, bytes_of("ab")).value());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt", "c.txt.part"}));
  }
  // Leaving the block destroyed the table, and that alone removed "c.txt.part" without an explicit
  // discard.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt"}));
}

TEST(IncomingFile, KeepsTemporaryNamesWithinTheLengthLimit) {
  TempFolder dir;
  auto table = table_in(dir.path());
  // With ".txt" the name has exactly the permitted length. Adding ".part" would exceed it, so the
  // temporary name has to shorten the stem.
  const std::string longest(kMaxFileNameBytes - 4, 'x');
  const std::string offered = longest + ".txt";
  for (const std::uint64_t id : {1, 2}) {
    auto created = create_incoming_file(table, id, offered, 1);
    ASSERT_TRUE(created) << created.error();
    EXPECT_LE(created->path.filename().string().size(), kMaxFileNameBytes);
    EXPECT_TRUE(created->path.filename().string().ends_with(".part"));
  }
  for (const std::uint64_t id : {1, 2}) {
    const auto finished = finish_incoming_file(table, id);
    ASSERT_TRUE(finished && *finished) << (finished ? finished->error() : "none");
    // Only names on disk are shortened; the reported name stays as offered, even for the second
    // file.
    EXPECT_EQ((*finished)->name, offered);
  }
  // The second final name needs " (1)", 4 more bytes, so its stem loses 4: from the limit less 4
  // to the limit less 8.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{
                             std::string(kMaxFileNameBytes - 8, 'x') + " (1).txt", offered}));
}

}  // namespace
}  // namespace pellox
