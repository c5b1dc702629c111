// The page's files as the web view asks for them on the app's scheme: looked
// up by path, decompressed, with the MIME type the path's extension gives.
// Built once at start-up; afterwards read-only, any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/embedded_files.h"

namespace pellox {

struct ServedFile {
  std::string mime_type;
  std::string bytes;
};

std::string_view mime_type_for(std::string_view path);

class PageFiles {
 public:
  explicit PageFiles(std::span<const EmbeddedFile> files);

  // The file at `path` ("/" is "/index.html"); none for a path that is not
  // there or whose data does not decompress to its recorded size.
  std::optional<ServedFile> serve(std::string_view path) const;

  std::size_t count() const { return files_.size(); }

 private:
  std::map<std::string, const EmbeddedFile*, std::less<>> files_;
};

}  // namespace pellox
