# Textures: the picture half of export (src/export/), its fixtures, tests and benchmark.
# Included from the top-level CMakeLists.txt.

# PNG files (Debian's libpng-dev), measured against libspng by bench/png_bench.cpp; brings zlib.
find_package(PNG REQUIRED)
# BC1 and BC3 blocks (Debian's libsquish-dev). Found by header and library: Debian's
# libsquish.pc has an empty prefix and names /include.
find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
find_library(SQUISH_LIBRARY squish REQUIRED)
add_library(Squish::Squish INTERFACE IMPORTED)
target_include_directories(Squish::Squish INTERFACE ${SQUISH_INCLUDE_DIR})
target_link_libraries(Squish::Squish INTERFACE ${SQUISH_LIBRARY})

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
