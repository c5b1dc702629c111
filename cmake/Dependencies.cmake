# Every outside library the build links, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(pellox_asio INTERFACE)
target_include_directories(pellox_asio INTERFACE ${ASIO_INCLUDE_DIR})
target_link_libraries(pellox_asio INTERFACE Threads::Threads)

if(NOT PELLOX_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xfixes xdamage)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

if(NOT PELLOX_FUZZ)
  # HTTP(S) servers of the test fakes (directory service): cpp-httplib with OpenSSL.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib openssl)
endif()
