# The model export (src/export/): meshes and game objects as glTF 2.0. The library stands alone,
# without the program's other sources, so that the extraction can call it and the tests can
# drive it with meshes built in code.
add_library(mesh_export STATIC
  ${PROJECT_SOURCE_DIR}/src/export/mesh_vertices.cpp
  ${PROJECT_SOURCE_DIR}/src/export/mesh_check.cpp
  ${PROJECT_SOURCE_DIR}/src/export/gltf_output_file.cpp
  ${PROJECT_SOURCE_DIR}/src/export/gltf_json.cpp
  ${PROJECT_SOURCE_DIR}/src/export/gltf_buffer.cpp
  ${PROJECT_SOURCE_DIR}/src/export/gltf_document.cpp
  ${PROJECT_SOURCE_DIR}/src/export/gltf_export.cpp)
target_include_directories(mesh_export PUBLIC ${PROJECT_SOURCE_DIR}/src/export)

# The assets of a textured model (Mesh, GameObject, MeshFilter, MeshRenderer, Material) as type
# trees and values, for end-to-end tests and samples.
add_library(mesh_assets STATIC ${PROJECT_SOURCE_DIR}/tools/mesh_assets.cpp)
target_link_libraries(mesh_assets PUBLIC bundle_builder)

# The tests read every model back with tinygltf's loader (Debian's libtinygltf-dev), which only the
# tests use, and leave their files in gltf-out/ for the Khronos validator.
if(VORKELIN_TESTS AND GTest_FOUND)
  include(GoogleTest)
  # The fixtures through the program: -x -j documents hold the described values.
  find_package(nlohmann_json 3 QUIET)
  if(nlohmann_json_FOUND)
    add_executable(vorkelin_mesh_assets_tests tests/e2e.cpp tests/test_mesh_assets.cpp)
    target_link_libraries(vorkelin_mesh_assets_tests PRIVATE mesh_assets
                          nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
    target_compile_definitions(vorkelin_mesh_assets_tests PRIVATE
                               VORKELIN_BIN="$<TARGET_FILE:vorkelin>")
    add_dependencies(vorkelin_mesh_assets_tests vorkelin)
    gtest_discover_tests(vorkelin_mesh_assets_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  else()
    message(STATUS "nlohmann_json not found: the model fixture tests are left out "
                   "(apt-get install nlohmann-json3-dev)")
  endif()

  find_package(TinyGLTF QUIET)
  if(TinyGLTF_FOUND)
    add_executable(vorkelin_gltf_tests tests/test_gltf.cpp)
    target_link_libraries(vorkelin_gltf_tests PRIVATE mesh_export TinyGLTF::TinyGLTF
                          GTest::gtest GTest::gtest_main)
    set(VORKELIN_GLTF_OUT ${CMAKE_BINARY_DIR}/gltf-out)
    # The files of an earlier run go first, so that the validator sees this run's alone.
    add_test(NAME gltf_out_clean
             COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORKELIN_GLTF_OUT})
    set_tests_properties(gltf_out_clean PROPERTIES FIXTURES_SETUP gltf_out_clean)
    gtest_discover_tests(vorkelin_gltf_tests DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 300 ENVIRONMENT VORKELIN_GLTF_OUT=${VORKELIN_GLTF_OUT}
                 FIXTURES_REQUIRED gltf_out_clean FIXTURES_SETUP gltf_files)

    # The Khronos validator (npm's gltf-validator, pinned by tests/gltf/package-lock.json) over
    # every file the tests left: installed into the build tree by one test, run by the next.
    find_program(VORKELIN_NODE node)
    find_program(VORKELIN_NPM npm)
    if(VORKELIN_NODE AND VORKELIN_NPM)
      set(VORKELIN_GLTF_VALIDATOR ${CMAKE_BINARY_DIR}/gltf-validator)
      foreach(file package.json package-lock.json validate.mjs)
        configure_file(tests/gltf/${file} ${VORKELIN_GLTF_VALIDATOR}/${file} COPYONLY)
      endforeach()
      add_test(NAME gltf_validator_install
               COMMAND ${VORKELIN_NPM} ci --no-audit --no-fund --loglevel=error
               WORKING_DIRECTORY ${VORKELIN_GLTF_VALIDATOR})
      set_tests_properties(gltf_validator_install PROPERTIES
                           FIXTURES_SETUP gltf_validator TIMEOUT 300)
      add_test(NAME gltf_validator
               COMMAND ${VORKELIN_NODE} validate.mjs ${VORKELIN_GLTF_OUT}
               WORKING_DIRECTORY ${VORKELIN_GLTF_VALIDATOR})
      set_tests_properties(gltf_validator PROPERTIES
                           FIXTURES_REQUIRED "gltf_files;gltf_validator" TIMEOUT 300)
    else()
      message(STATUS "node or npm not found: the glTF validator test is left out "
                     "(apt-get install nodejs npm)")
    endif()
  else()
    message(STATUS "tinygltf not found: the glTF export tests are left out "
                   "(apt-get install libtinygltf-dev)")
  endif()
endif()

# The sample model as glTF, for looking at it with tools/gltf_view/: mkgltfsample DIRECTORY
add_executable(mkgltfsample tools/mkgltfsample.cpp)
target_link_libraries(mkgltfsample PRIVATE mesh_export mesh_assets)
