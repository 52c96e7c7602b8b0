# Textures: the picture half of export (src/export/), its fixtures, tests and benchmark.
# Included from the top-level CMakeLists.txt.

# PNG files (Debian's libpng-dev), chosen over libspng by bench/png_bench.cpp; brings zlib.
find_package(PNG REQUIRED)
# BC1 and BC3 blocks (Debian's libsquish-dev). Found by header and library: Debian's
# libsquish.pc has an empty prefix and names /include.
find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
find_library(SQUISH_LIBRARY squish REQUIRED)
add_library(Squish::Squish INTERFACE IMPORTED)
target_include_directories(Squish::Squish INTERFACE ${SQUISH_INCLUDE_DIR})
target_link_libraries(Squish::Squish INTERFACE ${SQUISH_LIBRARY})
# ETC1 blocks (Debian's android-libetc1-dev): the library lives outside the loader's path, in
# the multiarch directory's android/ folder, and is linked by its full path (which gives the
# binaries built here a run path to it).
find_path(ETC1_INCLUDE_DIR android/ETC1/etc1.h REQUIRED)
find_library(ETC1_LIBRARY ETC1 PATH_SUFFIXES android REQUIRED)
add_library(Etc1::Etc1 INTERFACE IMPORTED)
target_include_directories(Etc1::Etc1 INTERFACE ${ETC1_INCLUDE_DIR})
target_link_libraries(Etc1::Etc1 INTERFACE ${ETC1_LIBRARY})

# The library: texture formats and layouts, decoding and encoding, PNG files, the pixel hash.
# It uses none of the program's other sources.
add_library(vorkelin_export STATIC
  ${PROJECT_SOURCE_DIR}/src/export/picture.cpp
  ${PROJECT_SOURCE_DIR}/src/export/pixel_hash.cpp
  ${PROJECT_SOURCE_DIR}/src/export/texture_formats.cpp
  ${PROJECT_SOURCE_DIR}/src/export/texture_layout.cpp
  ${PROJECT_SOURCE_DIR}/src/export/texture_codec.cpp
  ${PROJECT_SOURCE_DIR}/src/export/png_io.cpp)
target_include_directories(vorkelin_export PUBLIC ${PROJECT_SOURCE_DIR}/src/export)
target_link_libraries(vorkelin_export PRIVATE PNG::PNG Squish::Squish Etc1::Etc1)

# Texture2D and TextAsset assets for tests, packed independently of the library.
add_library(texture_fixtures STATIC ${PROJECT_SOURCE_DIR}/tools/texture_assets.cpp)
target_link_libraries(texture_fixtures PUBLIC bundle_builder PRIVATE Squish::Squish Etc1::Etc1)

# PNG libraries side by side, when libspng is installed (libspng-dev):
#   png_bench [--rounds N] [--sizes 256,512,1024]
find_path(SPNG_INCLUDE_DIR spng.h)
find_library(SPNG_LIBRARY spng)
if(SPNG_INCLUDE_DIR AND SPNG_LIBRARY)
  add_executable(png_bench ${PROJECT_SOURCE_DIR}/bench/png_bench.cpp)
  target_include_directories(png_bench PRIVATE ${SPNG_INCLUDE_DIR})
  target_link_libraries(png_bench PRIVATE ${SPNG_LIBRARY} PNG::PNG Squish::Squish)
else()
  message(STATUS "libspng not found: png_bench left out (apt-get install libspng-dev)")
endif()

if(VORKELIN_TESTS AND GTest_FOUND)
  include(GoogleTest)
  add_executable(vorkelin_texture_tests ${PROJECT_SOURCE_DIR}/tests/test_textures.cpp
                 ${PROJECT_SOURCE_DIR}/tests/largest_allocation.cpp)
  # libpng and zlib directly: the tests make PNG files of every colour type and damage them.
  target_link_libraries(vorkelin_texture_tests PRIVATE vorkelin_export texture_fixtures
                        PNG::PNG ZLIB::ZLIB GTest::gtest GTest::gtest_main)
  gtest_discover_tests(vorkelin_texture_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

  # The fixtures through the real program (-x -j), then exported: needs nlohmann-json, as the
  # JSON tests do.
  find_package(nlohmann_json 3 QUIET)
  if(nlohmann_json_FOUND)
    add_executable(vorkelin_texture_fixture_tests ${PROJECT_SOURCE_DIR}/tests/e2e.cpp
                   ${PROJECT_SOURCE_DIR}/tests/test_texture_fixtures.cpp)
    target_link_libraries(vorkelin_texture_fixture_tests PRIVATE vorkelin_export texture_fixtures
                          nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
    target_compile_definitions(vorkelin_texture_fixture_tests PRIVATE
                               VORKELIN_BIN="$<TARGET_FILE:vorkelin>")
    add_dependencies(vorkelin_texture_fixture_tests vorkelin)
    gtest_discover_tests(vorkelin_texture_fixture_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endif()
endif()
