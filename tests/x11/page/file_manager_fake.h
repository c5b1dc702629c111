#pragma once

// The desktop's file manager as far as "show this file in its folder" goes:
// org.freedesktop.FileManager1 on the session bus, recording the items it
// was asked to show. Serves on a thread of its own.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pellox::test {

class FileManagerFake {
 public:
  static std::expected<std::unique_ptr<FileManagerFake>, std::string> start();
  ~FileManagerFake();

  struct Call {
    std::string method;             // "ShowItems", "ShowFolders", ...
    std::vector<std::string> uris;  // as given
    std::string startup_id;
  };
  std::vector<Call> calls() const;

 private:
  FileManagerFake() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellox::test
