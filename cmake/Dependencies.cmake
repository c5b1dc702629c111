# Every outside library the build links, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The channel's ChaCha20-Poly1305: libcrypto's AVX-512 code is several times libsodium's speed.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(pellox_asio INTERFACE)
target_include_directories(pellox_asio INTERFACE ${ASIO_INCLUDE_DIR})
target_link_libraries(pellox_asio INTERFACE Threads::Threads)

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark REQUIRED)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xfixes xdamage)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# HTTP(S) servers of the test fakes (directory service): cpp-httplib with OpenSSL.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib openssl)

# The desktop program: window, web view, tray; the page is embedded Brotli-compressed.
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1
  ayatana-appindicator3-0.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(NPM npm REQUIRED)
