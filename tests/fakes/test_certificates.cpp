/*
 * Prepares the throwaway files that the HTTPS fakes need by running openssl as a child process and
 * waiting for it. make_test_authority() calls run_tool() twice, and the order matters because the
 * second command signs with the key and certificate the first one wrote. The files stay in the
 * given folder; removing them is up to the caller.
 */
#include "test_certificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <stdexcept>

extern char** environ;

namespace pellox {

std::filesystem::path make_temporary_folder(const std::string& prefix) {
  // mkdtemp writes the chosen name over the X's in place, so the string returned below is the real
  // path.
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("no temporary folder for " + prefix);
  return templ;
}

void run_tool(const std::vector<std::string>& argv) {
  std::string line;
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
    line += arg + " ";
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start: " + line);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // WEXITSTATUS means something only after a normal exit; a tool killed by a signal counts as
  // failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + line);
  }
}

TestAuthority make_test_authority(const std::filesystem::path& dir, const std::string& name) {
  const std::string base = (dir / name).string();
  TestAuthority authority{base + "-ca.pem", base + "-server.pem", base + "-server.key"};
  run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-days", "2", "-subj", "/CN=pellox-test-ca-" + name, "-keyout",
            base + "-ca.key", "-out", authority.ca_file.string()});
  run_tool({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:P-256",
            "-nodes",
            "-days",
            "2",
            "-subj",
            "/CN=127.0.0.1",
            "-addext",
            "subjectAltName=IP:127.0.0.1",
            "-addext",
            "basicConstraints=CA:FALSE",
            "-CA",
            authority.ca_file.string(),
            "-CAkey",
            base + "-ca.key",
            "-keyout",
            authority.server_key.string(),
            "-out",
            authority.server_certificate.string()});
  return authority;
}

}  // namespace pellox
