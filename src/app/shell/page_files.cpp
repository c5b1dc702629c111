/*
 * Answers a path with a file's unpacked bytes and MIME type, unpacking afresh on each request; the
 * index holds only pointers to the compressed entries.
 */
#include "app/shell/page_files.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace pellox {
namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kMimeTypes = {
    MimeRow{".html", "text/html"},        MimeRow{".js", "text/javascript"},
    MimeRow{".mjs", "text/javascript"},   MimeRow{".css", "text/css"},
    MimeRow{".json", "application/json"}, MimeRow{".svg", "image/svg+xml"},
    MimeRow{".png", "image/png"},         MimeRow{".jpg", "image/jpeg"},
    MimeRow{".jpeg", "image/jpeg"},       MimeRow{".ico", "image/x-icon"},
    MimeRow{".woff2", "font/woff2"},      MimeRow{".woff", "font/woff"},
    MimeRow{".wasm", "application/wasm"}, MimeRow{".txt", "text/plain"},
    MimeRow{".map", "application/json"},
};

}  // namespace

// Matching is case-sensitive, so "/A.PNG" gets the fallback type.
std::string_view mime_type_for(std::string_view path) {
  for (const MimeRow& row : kMimeTypes) {
    if (path.ends_with(row.extension)) return row.type;
  }
  return "application/octet-stream";
}

PageFiles::PageFiles(std::span<const EmbeddedFile> files) {
  // Keeps the address of each entry, so the array behind `files` must outlive this object; for a
  // repeated path the first entry stays.
  for (const EmbeddedFile& file : files) files_.emplace(std::string(file.path), &file);
}

std::optional<ServedFile> PageFiles::serve(std::string_view path) const {
  // Rebinding `path` also lets the type lookup below see ".html".
  if (path == "/") path = "/index.html";
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  const EmbeddedFile& file = *found->second;
  std::string bytes(file.size, '\0');
  std::size_t size = bytes.size();
  // `size` goes in as the room available and comes out as the bytes written: a longer stream
  // fails, while 90 bytes against a recorded 100 succeed and need the comparison.
  if (BrotliDecoderDecompress(file.data.size(), file.data.data(), &size,
                              reinterpret_cast<std::uint8_t*>(bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.size) {
    return std::nullopt;
  }
  return ServedFile{std::string(mime_type_for(path)), std::move(bytes)};
}

}  // namespace pellox
