/*
 * Runs check_for_update and download_and_install against a feed fake that serves a manifest and
 * packages and records the requests it gets. Each test starts with a temporary folder holding a
 * small script as the installed program, prepares the feed's answers, makes the call, and then
 * looks at the result, the program file, the folder and the recorded requests. Signing keys come
 * from the suite base class. A refused install has to leave the program as it was, and several
 * tests also require that no package was requested.
 */
#include "app/updater/updater.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/minisign_signer.h"
#include "fakes/minisign_suite.h"
#include "fakes/test_certificates.h"
#include "fakes/update_feed_fake.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

const std::string kOldProgram = "#!/bin/sh\necho pellox 0.1.9\n";
// The padding brings the package to 300028 bytes, big enough to be a real transfer yet well below
// the 1048576 bytes that config() allows. Growing it past that limit would make the successful
// installs fail.
const std::string kNewProgram = "#!/bin/sh\necho pellox 0.2.0\n" + std::string(300000, '#');

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a manifest whose Windows entry comes first and differs in url and signature, so picking
// the wrong platform shows up in the comparison. The arguments are pasted in unescaped and must
// not contain quotes or backslashes.
std::string manifest_for(const std::string& version, const std::string& url,
                         const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"Faster","pub_date":"2026-12-01T10:00:00Z",)" +
         R"("platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/win","signature":"d2lu"},)" +
         R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

UpdateFeedAnswer answer(int status, std::string body = "") {
  UpdateFeedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

UpdateFeedAnswer ok_json(std::string body) { return answer(200, std::move(body)); }

// A chunked HTTP body does not announce its length, so an oversized one can be noticed only by
// counting bytes as they arrive. The size-limit cases use this next to a plain answer to cover
// both ways.
UpdateFeedAnswer chunked(UpdateFeedAnswer answer) {
  answer.chunked = true;
  return answer;
}

UpdateFeedAnswer package(std::string bytes) {
  UpdateFeedAnswer package = answer(200, std::move(bytes));
  package.content_type = "application/octet-stream";
  return package;
}

// Gives each test its own feed, folder and program file, since GoogleTest builds a new fixture
// object per test. Requests add up in feed_ during a test, so tests that loop over cases must
// count across the loop.
class UpdaterTest : public MinisignSuite {
 protected:
  void SetUp() override {
    // Mode 0755 on the folder lets other users enter it, which the test that drops to an
    // unprivileged user needs in order to reach the program.
    folder_ = make_temporary_folder("pellox-program");
    ::chmod(folder_.c_str(), 0755);
    program_ = folder_ / "pellox";
    std::ofstream(program_, std::ios::binary) << kOldProgram;
    // The install test expects this same mode on the new file, which shows that the program stays
    // executable after an update.
    fs::permissions(program_, static_cast<fs::perms>(0755));
  }
  // The folder's mode is put back first, because a test may leave it at 0555 and an ordinary user
  // could then not delete what is inside. The error_code overload keeps a failed cleanup from
  // throwing.
  void TearDown() override {
    ::chmod(folder_.c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A configuration that works against feed_: it trusts the feed's CA file and the suite's main
  // key. Tests copy it and change a single field, so that field alone explains the outcome.
  UpdaterConfig config() const {
    UpdaterConfig config;
    config.endpoint = feed_.manifest_url();
    config.pubkey_base64 = signer_->public_key_base64();
    config.max_package_bytes = 1024 * 1024;
    config.ca_file = feed_.ca_file();
    return config;
  }

  // Builds the update by hand instead of taking it from check_for_update, so an install test can
  // pair any address with any signature.
  UpdateInfo offer(const std::string& url, const std::string& signature) const {
    UpdateInfo update;
    update.version = "0.2.0";
    update.url = url;
    update.signature = signature;
    return update;
  }

  // Tells a replaced file from a rewritten one: renaming a new file over the path changes the
  // inode number, while writing into the existing file keeps it.
  ino_t program_inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(program_.c_str(), &st), 0);
    return st.st_ino;
  }

  // Directory iteration has no defined order, so the result is compared only with a one-name list.
  // A test expecting several names would have to sort first.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Counts requests by path, which leaves manifest fetches out. The number covers the whole test
  // so far, not just the last call.
  int package_requests() const {
    int count = 0;
    for (const UpdateFeedRequest& request : feed_.requests()) {
      if (request.path.starts_with("/packages/")) ++count;
    }
    return count;
  }

  UpdateFeedFake feed_;
  fs::path folder_;
  fs::path program_;
};

TEST_F(UpdaterTest, CheckOffersANewerReleaseWithThisPlatformsPackage) {
  const std::string signature = signer_->sign(kNewProgram);
  feed_.set_manifest(ok_json(manifest_for("0.2.0", "https://127.0.0.1:1/linux", signature)));

  const auto update = check_for_update(config());
  ASSERT_TRUE(update) << update.error();
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is something to offer. Being up to date is a success with an empty inner value.
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "0.2.0");
  EXPECT_EQ((*update)->notes, "Faster");
  EXPECT_EQ((*update)->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*update)->url, "https://127.0.0.1:1/linux");
  EXPECT_EQ((*update)->signature, signature);

  const std::vector<UpdateFeedRequest> requests = feed_.requests();
  // A check makes exactly one request, for the manifest. The offered package address is only
  // reported, not fetched.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/updates/latest.json");
  EXPECT_EQ(requests[0].accept, "application/json");
}

// One feed answer and what the check should make of it. The error text is searched for as a
// substring, and an empty one is found in any message, so a kFailure row should always name a
// part.
struct CheckCase {
  const char* name;
  UpdateFeedAnswer answer;
  enum { kNone, kOffer, kFailure } outcome;
  // A part of the error text for failures.
  std::string error = "";
};

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersionsAndFailsOnBadAnswers) {
  // The signature here does not come from signer_, yet newer versions are still expected to be
  // offered: the check passes the signature on, and download_and_install is what verifies it.
  const auto with_version = [](const std::string& version) {
    return ok_json(manifest_for(version, "https://127.0.0.1:1/p", "c2ln"));
  };
  UpdateFeedAnswer redirect = answer(302);
  redirect.location = "/packages/redirected";
  // The rows hold for a running version of 0.1.9, which config() does not set, so they have to
  // move along with it. That is why 0.1.9-rc.1 offers nothing while 0.1.10-alpha does. The two big
  // manifests carry 1100000 bytes of notes against a limit of 1048576; they have no package
  // either, so the expected text makes sure that the size is what stopped them.
  const CheckCase cases[] = {
      {"204 No Content", answer(204), CheckCase::kNone},
      {"equal version", with_version("0.1.9"), CheckCase::kNone},
      {"equal version with build metadata", with_version("0.1.9+linux"), CheckCase::kNone},
      {"older version", with_version("0.1.8"), CheckCase::kNone},
      {"much older version", with_version("0.0.99"), CheckCase::kNone},
      {"pre-release of the running version", with_version("0.1.9-rc.1"), CheckCase::kNone},
      {"newer patch", with_version("0.1.10"), CheckCase::kOffer},
      {"pre-release of a newer version", with_version("0.1.10-alpha"), CheckCase::kOffer},
      {"newer major", with_version("1.0.0"), CheckCase::kOffer},
      {"404", answer(404, "missing"), CheckCase::kFailure, "status 404"},
      {"500 with a manifest", answer(500, with_version("0.2.0").body), CheckCase::kFailure,
       "status 500"},
      {"302 is not followed", redirect, CheckCase::kFailure, "status 302"},
      {"not JSON", ok_json("<html>"), CheckCase::kFailure, "not a JSON object"},
      {"empty 200", ok_json(""), CheckCase::kFailure, "not a JSON object"},
      {"no linux package",
       ok_json(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       CheckCase::kFailure, "no package for linux-x86_64"},
      {"bad version", with_version("0.2"), CheckCase::kFailure, "not a semantic version"},
      {"manifest over 1 MiB",
       ok_json(R"({"version":"0.2.0","notes":")" + std::string(1100000, 'n') + R"("})"),
       CheckCase::kFailure, "bytes allowed"},
      {"manifest over 1 MiB, chunked",
       chunked(ok_json(R"({"version":"0.2.0","notes":")" + std::string(1100000, 'n') + R"("})")),
       CheckCase::kFailure, "bytes allowed"},
  };
  // Where the redirect points: a manifest that would offer an update.
  feed_.add_package("redirected", with_version("0.2.0"));
  for (const CheckCase& c : cases) {
    feed_.set_manifest(c.answer);
    const auto update = check_for_update(config());
    // A failed ASSERT leaves the whole test, not just this row, so the rows after it do not run.
    // It guards the access to the value or the error that follows.
    switch (c.outcome) {
      case CheckCase::kNone:
        ASSERT_TRUE(update) << c.name << ": " << update.error();
        EXPECT_FALSE(update->has_value()) << c.name;
        break;
      case CheckCase::kOffer:
        ASSERT_TRUE(update) << c.name << ": " << update.error();
        EXPECT_TRUE(update->has_value()) << c.name;
        break;
      case CheckCase::kFailure:
        ASSERT_FALSE(update) << c.name;
        EXPECT_NE(update.error().find(c.error), std::string::npos)
            << c.name << ": " << update.error();
        break;
    }
  }
  // The redirect target would have been requested under /packages/, so seeing only the manifest
  // path proves that the 302 was not followed.
  for (const UpdateFeedRequest& request : feed_.requests()) {
    EXPECT_EQ(request.path, "/updates/latest.json");
  }
}

TEST_F(UpdaterTest, CheckVerifiesTheFeedsCertificate) {
  feed_.set_manifest(ok_json(manifest_for("0.2.0", "https://127.0.0.1:1/p", "c2ln")));
  UpdaterConfig system_store = config();
  // Without the feed's CA file nothing vouches for its certificate, so a manifest that would
  // otherwise be offered has to end in an error.
  system_store.ca_file.clear();
  const auto update = check_for_update(system_store);
  ASSERT_FALSE(update);
  EXPECT_NE(update.error().find("failed"), std::string::npos) << update.error();
}

TEST_F(UpdaterTest, PlainHttpIsAllowedToThisMachine) {
  // A second feed without TLS. Only the endpoint differs from config(), so the scheme is the one
  // thing under test, and the package address in the manifest is not fetched.
  UpdateFeedFake plain(UpdateFeedFakeOptions{.https = false});
  plain.set_manifest(ok_json(manifest_for("0.2.0", plain.base_url() + "/packages/p", "c2ln")));
  UpdaterConfig http = config();
  http.endpoint = plain.manifest_url();
  const auto update = check_for_update(http);
  ASSERT_TRUE(update) << update.error();
  EXPECT_TRUE(update->has_value());
}

TEST_F(UpdaterTest, RefusesAddressesThatAreNotHttpsBeforeSendingAnything) {
  const std::string port = feed_.base_url().substr(feed_.base_url().rfind(':') + 1);
  // The list covers plain http to other hosts, schemes other than http, an address with no scheme
  // and an empty one. Names under .invalid are reserved and never resolve.
  const std::string refused[] = {
      "http://updates.pellox.invalid/updates/latest.json",
      "http://pellox.invalid:" + port + "/updates/latest.json",
      "ftp://127.0.0.1:" + port + "/updates/latest.json",
      "gopher://127.0.0.1:" + port + "/updates/latest.json",
      "file:///etc/passwd",
      "127.0.0.1:" + port + "/updates/latest.json",
      "",
  };
  for (const std::string& url : refused) {
    // The same address is tried twice: here as the manifest endpoint, then as the package address
    // of an offer whose configuration and signature are good. Both paths must apply the same rule
    // and give the same message.
    UpdaterConfig bad = config();
    bad.endpoint = url;
    const auto update = check_for_update(bad);
    ASSERT_FALSE(update) << url;
    EXPECT_EQ(update.error(),
              "refused to fetch " + url + ": only https, or http to this machine, is allowed");

    const auto installed =
        download_and_install(config(), offer(url, signer_->sign(kNewProgram)), program_);
    ASSERT_FALSE(installed) << url;
    EXPECT_EQ(installed.error(),
              "refused to fetch " + url + ": only https, or http to this machine, is allowed");
  }
  EXPECT_TRUE(feed_.requests().empty());
  EXPECT_EQ(read_file(program_), kOldProgram);
}

TEST_F(UpdaterTest, InstallsASignedPackageByReplacingTheProgramFile) {
  for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
    // The round before left the new program in place, so the old bytes are written back. This
    // reuses the existing file and keeps its mode, and the inode is read only afterwards.
    std::ofstream(program_, std::ios::binary | std::ios::trunc) << kOldProgram;
    const ino_t old_inode = program_inode();
    // A running copy keeps the file it started from.
    const int running = ::open(program_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);

    const std::string url = feed_.add_package("pellox-0.2.0", package(kNewProgram));
    std::vector<DownloadProgress> events;
    const auto installed =
        download_and_install(config(), offer(url, signer_->sign(kNewProgram, form)), program_,
                             [&](const DownloadProgress& progress) { events.push_back(progress); });
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(read_file(program_), kNewProgram);
    EXPECT_NE(program_inode(), old_inode) << "replaced by rename, not rewritten in place";
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Any temporary file used for the download must be gone once the install has succeeded.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"pellox"});

    // The descriptor still refers to the replaced file. The buffer is 16 bytes longer than the old
    // program, 44 against 28, so bytes added to that file would be read too and fail the
    // comparison.
    std::string old(kOldProgram.size() + 16, '\0');
    const ssize_t read = ::pread(running, old.data(), old.size(), 0);
    ::close(running);
    ASSERT_GE(read, 0);
    old.resize(static_cast<std::size_t>(read));
    EXPECT_EQ(old, kOldProgram);

    // The shortest valid sequence is Started, one Progress and Finished; the checks on the first,
    // last and next-to-last events below depend on having all three.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().event, DownloadEvent::Started);
    EXPECT_EQ(events.front().total, kNewProgram.size());
    EXPECT_EQ(events.back().event, DownloadEvent::Finished);
    EXPECT_EQ(events.back().received, kNewProgram.size());
    // Writing the bound as i + 1 keeps the last event out of the loop without subtracting from an
    // unsigned size. Each step must grow strictly, so a repeated byte count fails, as does a first
    // Progress with nothing received.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].event, DownloadEvent::Progress);
      EXPECT_GT(events[i].received, events[i - 1].received);
    }
    // The next-to-last event is the final Progress, and it must already report all 300028 bytes
    // before Finished is sent.
    EXPECT_EQ(events[events.size() - 2].received, kNewProgram.size());
  }
}

TEST_F(UpdaterTest, InstallsThroughALinkByReplacingTheFileItNames) {
  // A rename onto the link's own path would replace the link and leave the real program old. The
  // install has to resolve the link first, so afterwards the link is still a link and the file
  // behind it is new.
  const fs::path link = folder_ / "pellox-link";
  fs::create_symlink(program_, link);
  const std::string url = feed_.add_package("p", package(kNewProgram));
  const auto installed =
      download_and_install(config(), offer(url, signer_->sign(kNewProgram)), link);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(program_), kNewProgram);
}

// One refused install. The signature is a function so that it is made when its row runs, and
// pubkey is optional so that a row can set an empty key, which differs from keeping the usual one.
struct InstallCase {
  const char* name;
  // The signature text the manifest would carry, and the package served.
  std::function<std::string()> signature;
  UpdateFeedAnswer served;
  std::string error;
  // Whether the package is asked for at all.
  bool downloads = true;
  // None: the key the packages are signed with.
  std::optional<std::string> pubkey = std::nullopt;
};

TEST_F(UpdaterTest, LeavesTheProgramAsItWasWhenThePackageIsRefused) {
  // Only the last byte changes, from # to !, so the length stays the same and nothing but the
  // signature can reveal the difference.
  const std::string tampered = kNewProgram.substr(0, kNewProgram.size() - 1) + "!";
  // The returned lambda captures the form but not this, which works only because signer_ is static
  // in the suite; the rows using other_ depend on the same.
  const auto ours = [](MinisignForm form) {
    return [form] { return signer_->sign(kNewProgram, form); };
  };
  const InstallCase cases[] = {
      {"tampered package", ours(MinisignForm::Prehashed), package(tampered),
       "the package signature does not match the package"},
      {"tampered package, legacy signature", ours(MinisignForm::Legacy), package(tampered),
       "the package signature does not match the package"},
      {"signed with another key", [] { return other_->sign(kNewProgram); }, package(kNewProgram),
       "the package is signed with another key than the update key"},
      {"another key under our key id",
       [] {
         // In a minisign key, the decoded second line starts with two algorithm bytes followed by
         // the eight-byte key id, hence substr(2, 8).
         const std::string our_id =
             from_base64(minisign_lines(signer_->public_key_base64())[1]).substr(2, 8);
         return patch_minisign_line(other_->sign(kNewProgram), 1, 2, our_id);
       },
       package(kNewProgram), "the package signature does not match the package"},
      {"our signature under another key id",
       [] {
         // The reverse case: the signature bytes are ours and would match, but the id names
         // another key, and that is what must be reported.
         return patch_minisign_line(signer_->sign(kNewProgram), 1, 2,
                                    std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
       },
       package(kNewProgram), "the package is signed with another key than the update key"},
      {"trusted comment changed",
       [] {
         // The package's own signature stays intact. Minisign signs the trusted comment
         // separately, and that second check has to catch the edit.
         std::vector<std::string> lines = minisign_lines(signer_->sign(kNewProgram));
         lines[2] = "trusted comment: timestamp:0\tfile:pellox-9.9.9";
         return wrap_minisign_lines(lines);
       },
       package(kNewProgram), "the package signature's trusted comment does not check"},
      {"package 404", ours(MinisignForm::Prehashed), answer(404, "gone"),
       "the update package download answered status 404"},
      {"package over the cap", ours(MinisignForm::Prehashed),
       package(kNewProgram + std::string(1024 * 1024, 'x')), "bytes allowed"},
      {"package over the cap, chunked", ours(MinisignForm::Prehashed),
       chunked(package(kNewProgram + std::string(1024 * 1024, 'x'))), "bytes allowed"},
      {"malformed signature", [] { return std::string("bm90IGEgc2lnbmF0dXJl"); },
       package(kNewProgram), "the package signature is not a minisign signature", false},
      {"no update key built in", ours(MinisignForm::Prehashed), package(kNewProgram),
       "this build has no update key", false, ""},
      {"malformed update key", ours(MinisignForm::Prehashed), package(kNewProgram),
       "the update public key is not valid Base64", false, "not-a-key"},
  };
  // Runs across the whole table because the feed keeps its requests. Nine of the twelve rows
  // download, so the count ends at 9; a retry, or a download made before the signature text and
  // key were checked, would throw it off.
  int expected_downloads = 0;
  for (const InstallCase& c : cases) {
    const ino_t old_inode = program_inode();
    const std::string url = feed_.add_package("pellox-0.2.0", c.served);
    UpdaterConfig cfg = config();
    if (c.pubkey) cfg.pubkey_base64 = *c.pubkey;
    const auto installed = download_and_install(cfg, offer(url, c.signature()), program_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.name << ": " << installed.error();
    EXPECT_EQ(read_file(program_), kOldProgram) << c.name;
    // The same inode as before shows that the file was not even replaced by an identical copy.
    EXPECT_EQ(program_inode(), old_inode) << c.name;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"pellox"}) << c.name;
    if (c.downloads) ++expected_downloads;
    EXPECT_EQ(package_requests(), expected_downloads) << c.name;
  }
}

// Drops this process's capabilities, those it may hold as an ordinary user
// too (`make test` from a sudo account keeps the ones namespaces take).
bool drop_every_capability() {
  // The zero is the pid and means the calling thread. Version 3 of this interface spreads the 64
  // capability bits over two 32-bit structs, so the kernel expects the whole array.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
         ::syscall(SYS_capset, &header, none) == 0;
}

// Runs `body` in a child process without privileges: as the unprivileged user
// "nobody" when this process is root (for whom no folder is unwritable), else
// as this user without capabilities (which can override folder permissions).
std::string error_as_ordinary_user(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // This text is sent back if dropping privileges fails. The body then does not run, and the
    // caller's comparison fails with a readable reason.
    std::string text = "could not drop privileges";
    // The order matters: supplementary groups and the group go first, because once setuid has
    // given up root the process may no longer change them.
    const bool dropped = ::geteuid() == 0 ? ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                                                ::setuid(65534) == 0
                                          : drop_every_capability();
    if (dropped) text = body();
    // The child must leave through _exit. Returning would carry on with the test in a second
    // process, whose TearDown would delete the folder the parent is still using.
    const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end, otherwise read would never see the end of the data.
  // It reads everything before waiting, so a long text cannot block the child on a full pipe.
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST_F(UpdaterTest, FailsBeforeDownloadingWhenTheProgramFolderIsNotWritable) {
  const std::string url = feed_.add_package("pellox-0.2.0", package(kNewProgram));
  const UpdateInfo update = offer(url, signer_->sign(kNewProgram));
  const UpdaterConfig cfg = config();
  // Replacing a file by rename needs write permission on its folder, not on the file, so the
  // program itself keeps mode 0755 here.
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);

  // The install runs in a child process because root, or a user holding the right capabilities,
  // could write to the folder regardless of its mode.
  const std::string error = error_as_ordinary_user([&] {
    const auto installed = download_and_install(cfg, update, program_);
    return installed ? std::string("installed") : installed.error();
  });
  EXPECT_EQ(error, "Pellox cannot update itself: its folder " + folder_.string() +
                       " is not writable. Update it the way it was installed.");
  // The folder is checked before the transfer, so no download is spent on an install that cannot
  // finish.
  EXPECT_EQ(package_requests(), 0);
  EXPECT_EQ(read_file(program_), kOldProgram);
}

TEST_F(UpdaterTest, AMissingProgramFileFailsTheInstall) {
  const std::string url = feed_.add_package("p", package(kNewProgram));
  const auto installed =
      download_and_install(config(), offer(url, signer_->sign(kNewProgram)), folder_ / "gone");
  ASSERT_FALSE(installed);
  // The program path is also looked up before the package is requested, which the zero count
  // confirms.
  EXPECT_NE(installed.error().find("cannot be found"), std::string::npos) << installed.error();
  EXPECT_EQ(package_requests(), 0);
}

TEST_F(UpdaterTest, ARaisedStopEndsTheExchange) {
  feed_.set_manifest(ok_json(manifest_for("0.2.0", "https://127.0.0.1:1/p", "c2ln")));
  std::stop_source stop;
  // The stop is raised before the calls, so the outcome does not depend on timing. A stop source
  // cannot be reset, so the same one also serves the install below.
  stop.request_stop();
  const auto update = check_for_update(config(), stop.get_token());
  ASSERT_FALSE(update);
  EXPECT_NE(update.error().find("was stopped"), std::string::npos) << update.error();

  const std::string url = feed_.add_package("p", package(kNewProgram));
  // The empty braces pass no progress callback, needed here only to reach the stop token parameter
  // after it.
  const auto installed = download_and_install(config(), offer(url, signer_->sign(kNewProgram)),
                                              program_, {}, stop.get_token());
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("was stopped"), std::string::npos) << installed.error();
  EXPECT_EQ(read_file(program_), kOldProgram);
}

}  // namespace
}  // namespace pellox
