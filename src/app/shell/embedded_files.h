// Files built into the program: the page's build output (Brotli-compressed)
// and the icons (as they are). Generated at build time by embed/embed_files;
// immutable, readable from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pellox {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index.js", "/32x32.png"
  std::span<const unsigned char> data;
  std::size_t size = 0;  // the file's own size, before compression
};

// The page, each file Brotli-compressed, sorted by path.
std::span<const EmbeddedFile> embedded_page_files();

// The icons, stored as they are, sorted by path.
std::span<const EmbeddedFile> embedded_icon_files();

}  // namespace pellox
