/*
 * Checks the desktop entry that starts the program at login: writing it, reading its command back,
 * and removing it. Each test works in a sandbox that redirects the user's configuration folder.
 * Writing is checked against the exact text in the file, and reading against both entries written
 * here and entries in forms that other tools use. Reading yields the program and its arguments, or
 * nothing when the entry gives no usable command.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

using Command = std::vector<std::string>;

// Writing and reading must undo each other for characters that are special to a shell, to the Exec
// quoting or to the line format. The newline is the hardest: left unescaped, it would end the Exec
// line.
TEST(Autostart, EntryReadsBackTheProgramPathWhateverItHolds) {
  const std::string paths[] = {
      "/usr/bin/pellox",
      "/opt/My Apps/pellox",
      "/home/u/\"quoted\" dir/pellox",
      "/home/u/100% real/pellox %u",
      "/home/u/back\\slash/pellox",
      "/home/u/$HOME/`id`/pellox",
      "/home/u/tab\tand\nnewline/pellox",
      "/home/u/single 'quote'/#hash;&|<>~*?()/pellox",
      "/home/u/caf\xC3\xA9/pellox",
  };
  for (const auto& path : paths) {
    // A new sandbox for each path keeps an entry from an earlier round from being read back.
    UserDirsSandbox sandbox;
    ASSERT_TRUE(install_autostart_entry(path)) << path;
    EXPECT_EQ(read_autostart_command(), (Command{path, "--autostart"})) << path;
  }
}

TEST(Autostart, WritesADesktopEntryUnderXdgConfigHome) {
  UserDirsSandbox sandbox;
  ASSERT_TRUE(install_autostart_entry("/opt/pellox 2/pellox"));
  const auto path = sandbox.config_home() / "autostart" / "com.pellox.pellox.desktop";
  EXPECT_EQ(autostart_entry_path(), path);
  const std::string entry = read_whole_file(path).value();
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  // The path is quoted as one argument because of its blank, and the option stays outside the
  // quotes.
  EXPECT_NE(entry.find("\nExec=\"/opt/pellox 2/pellox\" --autostart\n"), std::string::npos)
      << entry;
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(Autostart, EscapesExecCharactersAsTheDesktopEntryFormatAsks) {
  UserDirsSandbox sandbox;
  ASSERT_TRUE(install_autostart_entry("/a\"b\\c$d`e%f"));
  const std::string entry = read_whole_file(autostart_entry_path()).value();
  // Exec quoting (\" \\ \$ \` and %%), then the string escape doubles each backslash.
  EXPECT_NE(entry.find("\nExec=\"/a\\\\\"b\\\\\\\\c\\\\$d\\\\`e%%f\" --autostart\n"),
            std::string::npos)
      << entry;
}

TEST(Autostart, FallsBackToDotConfigUnderHome) {
  // A relative value must be treated just like an unset one, giving the .config folder under the
  // home folder in both rounds.
  for (const auto& config :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    UserDirsSandbox sandbox;
    sandbox.set("XDG_CONFIG_HOME", config);
    EXPECT_EQ(autostart_entry_path(),
              sandbox.root() / "home" / ".config" / "autostart" / "com.pellox.pellox.desktop");
  }
}

TEST(Autostart, RefusesAPathThatIsNotValidUtf8) {
  UserDirsSandbox sandbox;
  // The byte 0xE9 opens a multi-byte UTF-8 sequence, but a slash follows it. The path is refused
  // before anything is written, as the missing file below shows.
  const auto installed = install_autostart_entry("/home/caf\xE9/pellox");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the program path is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(autostart_entry_path()));
}

TEST(Autostart, RemovesTheEntryAndToleratesAMissingOne) {
  UserDirsSandbox sandbox;
  // There is nothing to remove yet, and that counts as success, so callers need not check first.
  EXPECT_TRUE(remove_autostart_entry());
  ASSERT_TRUE(install_autostart_entry("/usr/bin/pellox"));
  ASSERT_TRUE(read_autostart_command());
  EXPECT_TRUE(remove_autostart_entry());
  EXPECT_EQ(read_autostart_command(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(autostart_entry_path()));
}

// Holds the whole text of an entry and the command to be read from it; nullopt means that no
// command may be read.
struct EntryCase {
  const char* name;
  std::string file;
  std::optional<Command> command;
};

TEST(Autostart, ReadsEntriesWrittenByHandOrByOtherTools) {
  // Only the Exec key inside [Desktop Entry] counts. Field codes such as %U vanish together with
  // their argument, while %% becomes a single percent sign. Hidden=true makes an entry count as
  // absent, and a malformed one gives nullopt rather than a partial command.
  const EntryCase cases[] = {
      {"unquoted arguments", "[Desktop Entry]\nExec=/usr/bin/pellox --autostart\n",
       Command{"/usr/bin/pellox", "--autostart"}},
      {"blanks around the equals sign", "[Desktop Entry]\nExec = /p  --autostart \n",
       Command{"/p", "--autostart"}},
      {"field codes dropped", "[Desktop Entry]\nExec=/p %U --x=%%\n", Command{"/p", "--x=%"}},
      {"string escapes", "[Desktop Entry]\nExec=\"/a\\sb\" x\n", Command{"/a b", "x"}},
      {"comments and other groups",
       "# c\n[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nExec=/p\n", Command{"/p"}},
      {"localized keys ignored", "[Desktop Entry]\nExec[de]=/wrong\nExec=/p\n", Command{"/p"}},
      {"turned off by the user", "[Desktop Entry]\nExec=/p\nHidden=true\n", std::nullopt},
      {"Hidden false", "[Desktop Entry]\nExec=/p\nHidden=false\n", Command{"/p"}},
      {"no Exec", "[Desktop Entry]\nType=Application\n", std::nullopt},
      {"Exec outside the group", "Exec=/p\n[Other]\nExec=/q\n", std::nullopt},
      {"open quote", "[Desktop Entry]\nExec=\"/p --autostart\n", std::nullopt},
      {"quote glued to text", "[Desktop Entry]\nExec=\"/p\"x\n", std::nullopt},
      {"empty Exec", "[Desktop Entry]\nExec=\n", std::nullopt},
      {"not UTF-8", "[Desktop Entry]\nExec=/caf\xE9\n", std::nullopt},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    // Nothing has been installed in this sandbox, so the autostart folder is made here before the
    // file is put into it.
    std::filesystem::create_directories(autostart_entry_path().parent_path());
    ASSERT_TRUE(replace_whole_file(autostart_entry_path(), c.file));
    EXPECT_EQ(read_autostart_command(), c.command) << c.name;
  }
}

}  // namespace
}  // namespace pellox
