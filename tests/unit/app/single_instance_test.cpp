/*
 * Checks that one copy of the program owns a folder's socket and that later copies pass their
 * command line and working folder to it. A claim either owns pellox.sock and feeds its callback
 * from the guard's thread, or reports handed_over(). The tests play several copies within one
 * process, and fork where a copy has to crash or run as another user. HandOvers gathers what the
 * owner hears; it must be declared before the owning claim, so that the claim is released first
 * and its callback does not outlive the collector.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/single_instance.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

// Collects hand-overs from the guard's thread.
class HandOvers {
 public:
  // The callback holds this and runs on the guard's thread, hence the lock around the list.
  HandOverCallback callback() {
    return [this](InstanceHandOver hand_over) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(hand_over));
      changed_.notify_all();
    };
  }
  // Waits (bounded, so a lost hand-over fails instead of hanging) for `count`.
  std::vector<InstanceHandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    // Answers a copy of whatever has arrived, which is fewer than count after a timeout and may be
    // more otherwise, so callers check the size themselves.
    return received_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceHandOver> received_;
};

std::filesystem::path private_folder(const UserDirsSandbox& sandbox, const char* name) {
  const auto folder = sandbox.root() / name;
  std::filesystem::create_directory(folder);
  // Set explicitly to 0700, because the mode that create_directory gives depends on the umask.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}

InstanceClaim claim(
    const std::filesystem::path& folder, const InstanceHandOver& self,
    HandOverCallback callback = [](InstanceHandOver) {}) {
  // Uses EXPECT because ASSERT works only in functions returning void; a failed claim is recorded
  // and a default one returned, so the caller can go on.
  auto claimed = claim_single_instance(folder, self, std::move(callback));
  EXPECT_TRUE(claimed) << claimed.error();
  return claimed ? std::move(*claimed) : InstanceClaim{};
}

// A raw client: sends `bytes` and answers whether the guard acknowledged.
std::optional<bool> raw_hand_over(const std::filesystem::path& folder, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder / "pellox.sock").c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // No value means that the connection itself failed, whereas false means that the guard was
    // reached and did not acknowledge.
    return std::nullopt;
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char answer = 0;
  // Blocks until the guard answers or closes the connection.
  const ssize_t n = ::recv(fd, &answer, 1, 0);
  ::close(fd);
  return n == 1 && answer == 'K';
}

// The explicit length keeps the zero bytes, at the first of which a C string would end. The bytes
// are a little-endian count of one text and then its length, zero: an empty working folder and no
// arguments.
const std::string kEmptyHandOver("\x01\0\0\0\0\0\0\0", 8);

TEST(SingleInstance, SecondCopyHandsItsCommandLineAndFolderToTheFirst) {
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  HandOvers hand_overs;
  const InstanceClaim first = claim(folder, {{"pellox"}, "/"}, hand_overs.callback());
  ASSERT_FALSE(first.handed_over());
  EXPECT_TRUE(std::filesystem::is_socket(folder / "pellox.sock"));

  // The empty argument and the byte FF, which is not valid UTF-8, must both survive the trip, so
  // texts have to travel as counted bytes.
  const InstanceHandOver second{{"/usr/bin/pellox", "--autostart", "", "caf\xC3\xA9 \xFF"},
                                "/home/someone/work dir"};
  EXPECT_TRUE(claim(folder, second).handed_over());
  EXPECT_TRUE(claim(folder, {{}, ""}).handed_over());

  const auto received = hand_overs.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].arguments, second.arguments);
  EXPECT_EQ(received[0].working_folder, second.working_folder);
  EXPECT_TRUE(received[1].arguments.empty());
  EXPECT_EQ(received[1].working_folder, "");
}

TEST(SingleInstance, ReleasedGuardLetsTheNextCopyOwn) {
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  {
    // The inner scope releases the claim, which must also remove the socket file.
    const InstanceClaim first = claim(folder, {{"a"}, "/"});
    ASSERT_FALSE(first.handed_over());
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "pellox.sock"));
  HandOvers hand_overs;
  const InstanceClaim next = claim(folder, {{"b"}, "/"}, hand_overs.callback());
  EXPECT_FALSE(next.handed_over());
  EXPECT_TRUE(claim(folder, {{"c"}, "/"}).handed_over());
  EXPECT_EQ(hand_overs.wait_for(1).at(0).arguments, std::vector<std::string>{"c"});
}

TEST(SingleInstance, TakesOverTheSocketOfACopyThatCrashed) {
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  // A forked child plays the crashing copy: _exit runs no destructors, so the claim is not
  // released.
  const pid_t child = ::fork();
  if (child == 0) {
    auto claimed = claim_single_instance(folder, {{"crashing"}, "/"}, [](InstanceHandOver) {});
    ::_exit(claimed && !claimed->handed_over() ? 0 : 1);  // ends without releasing anything
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The leftover socket file is the condition under test: the taker has to notice that nobody
  // listens there and not read the file's existence as an owner.
  ASSERT_TRUE(std::filesystem::is_socket(folder / "pellox.sock"));

  HandOvers hand_overs;
  const InstanceClaim taker = claim(folder, {{"taker"}, "/"}, hand_overs.callback());
  ASSERT_FALSE(taker.handed_over());
  EXPECT_TRUE(claim(folder, {{"later"}, "/"}).handed_over());
  EXPECT_EQ(hand_overs.wait_for(1).at(0).arguments, std::vector<std::string>{"later"});
}

TEST(SingleInstance, SimultaneousStartersLeaveExactlyOneOwner) {
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  constexpr int kStarters = 8;
  for (int round = 0; round < 5; ++round) {
    HandOvers hand_overs;
    // Kept outside the threads so that the owner holds its claim until the round ends; if it were
    // released early, a later starter could rightly own as well.
    std::vector<InstanceClaim> claims(kStarters);
    std::latch start(kStarters);
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&, i] {
        start.arrive_and_wait();
        auto claimed =
            claim_single_instance(folder, {{std::to_string(i)}, "/"}, hand_overs.callback());
        // Moving the claim out leaves claimed itself holding a value, so the check after it still
        // stands.
        if (claimed) claims[static_cast<std::size_t>(i)] = std::move(*claimed);
        ASSERT_TRUE(claimed) << claimed.error();
      });
    }
    for (auto& starter : starters) starter.join();
    int owners = 0;
    for (const auto& c : claims) owners += c.handed_over() ? 0 : 1;
    EXPECT_EQ(owners, 1) << "round " << round;
    // With 8 starters and one owner, 7 hand-overs must arrive.
    EXPECT_EQ(hand_overs.wait_for(kStarters - 1).size(), std::size_t{kStarters - 1});
  }
}

TEST(SingleInstance, IgnoresMalformedHandOversAndKeepsListening) {
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  HandOvers hand_overs;
  const InstanceClaim first = claim(folder, {{"a"}, "/"}, hand_overs.callback());
  // Each starts with a little-endian count. 89 13 is 0x1389, or 5001 texts, and FF FF FF 7F is a
  // length of 2147483647. The last one promises two texts but ends after the first, "/"; the
  // client keeps its end open while waiting, so the guard has to give up by itself.
  const std::string malformed[] = {
      std::string("\0\0\0\0", 4),                    // no working folder
      std::string("\x89\x13\0\0", 4),                // too many texts
      std::string("\x01\0\0\0\xFF\xFF\xFF\x7F", 8),  // text longer than the cap
      std::string("\x02\0\0\0\x01\0\0\0/", 9),       // cut short
  };
  for (const std::string& bytes : malformed) {
    EXPECT_EQ(raw_hand_over(folder, bytes), false);
  }
  // A well-formed hand-over after the bad ones shows that the guard still listens.
  EXPECT_EQ(raw_hand_over(folder, kEmptyHandOver), true);
  EXPECT_EQ(hand_overs.wait_for(1).size(), 1u);
  EXPECT_EQ(hand_overs.size(), 1u);
}

TEST(SingleInstance, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  UserDirsSandbox sandbox;
  const auto folder = private_folder(sandbox, "run");
  HandOvers hand_overs;
  const InstanceClaim first = claim(folder, {{"a"}, "/"}, hand_overs.callback());
  // Let the other user reach the socket, as a careless folder would.
  ::chmod(sandbox.root().c_str(), 0711);
  ::chmod(folder.c_str(), 0711);
  ::chmod((folder / "pellox.sock").c_str(), 0666);

  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto acknowledged = raw_hand_over(folder, kEmptyHandOver);
    ::_exit(!acknowledged ? 2 : *acknowledged ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child must connect and yet get no acknowledgement. Code 2 would mean that the file modes
  // kept it out, which leaves the guard's own check untested.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged, 2: could not connect, 3: setuid";
  // The guard still serves its own user, and heard only that one.
  EXPECT_EQ(raw_hand_over(folder, kEmptyHandOver), true);
  EXPECT_EQ(hand_overs.wait_for(1).size(), 1u);
  EXPECT_EQ(hand_overs.size(), 1u);
}

TEST(SingleInstanceFolder, UsesAPrivateRuntimeFolderElseItsOwnInTemp) {
  UserDirsSandbox sandbox;
  const auto runtime = private_folder(sandbox, "runtime");
  const auto open_folder = sandbox.root() / "open";
  std::filesystem::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  const auto link = sandbox.root() / "link";
  // Points at the private folder on purpose, so the link itself is the only reason to refuse it.
  std::filesystem::create_directory_symlink(runtime, link);
  const auto temp_root = private_folder(sandbox, "tmp");
  const auto fallback = temp_root / ("pellox-" + std::to_string(::geteuid()));

  struct Case {
    std::optional<std::string> runtime_dir;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {runtime.native(), runtime},
      {std::nullopt, fallback},
      {"", fallback},
      {"relative/run", fallback},
      {open_folder.native(), fallback},
      {link.native(), fallback},
      {(sandbox.root() / "missing").native(), fallback},
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable, as getenv gives it.
    const auto folder =
        single_instance_folder_in(c.runtime_dir ? c.runtime_dir->c_str() : nullptr, temp_root);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.expected) << c.runtime_dir.value_or("<unset>");
  }
  // The fallback folder did not exist before, so its owner-only mode is the function's own doing.
  EXPECT_EQ(testing::file_mode(fallback), 0700u);
}

TEST(SingleInstanceFolder, RefusesATempFolderThatIsNotPrivatelyOurs) {
  UserDirsSandbox sandbox;
  const auto temp_root = private_folder(sandbox, "tmp");
  const auto fallback = temp_root / ("pellox-" + std::to_string(::geteuid()));

  // Three ways to fail under the expected name: open to others, a link, and owned by somebody
  // else. The folder is removed in between to free the name.
  std::filesystem::create_directory(fallback);
  ::chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(single_instance_folder_in(nullptr, temp_root));
  std::filesystem::remove(fallback);

  // The link's target is private and ours, yet the link must be refused.
  std::filesystem::create_directory_symlink(private_folder(sandbox, "elsewhere"), fallback);
  EXPECT_FALSE(single_instance_folder_in(nullptr, temp_root));
  std::filesystem::remove(fallback);

  // Only root can give a folder to another user, so this part is left out otherwise.
  if (::geteuid() == 0) {
    std::filesystem::create_directory(fallback);
    ::chmod(fallback.c_str(), 0700);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(single_instance_folder_in(nullptr, temp_root));
  }
}

TEST(SingleInstanceForStart, HandsOverThisStartsArgumentsAndWorkingFolder) {
  UserDirsSandbox sandbox;
  // This entry point takes its folder from the environment, so the variable has to be set before
  // the first claim.
  sandbox.set("XDG_RUNTIME_DIR", private_folder(sandbox, "xdg-run").native());
  HandOvers hand_overs;
  const char* const first_arguments[] = {"/usr/bin/pellox"};
  auto first = claim_single_instance_for_start(first_arguments, hand_overs.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  EXPECT_TRUE(std::filesystem::is_socket(sandbox.root() / "xdg-run" / "pellox.sock"));

  const char* const second_arguments[] = {"/usr/bin/pellox", "--autostart"};
  auto second = claim_single_instance_for_start(second_arguments, [](InstanceHandOver) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over());
  const auto received = hand_overs.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"/usr/bin/pellox", "--autostart"}));
  // The working folder is not passed in; the function reads it from the process.
  EXPECT_EQ(received[0].working_folder, std::filesystem::current_path().native());
}

}  // namespace
}  // namespace pellox
