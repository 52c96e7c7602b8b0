// A glTF file read back with tinygltf's loader, as the export tests check every model they write:
// the file must load with no error and no warning.
#pragma once
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <filesystem>
#include <string>

inline tinygltf::Model load_gltf(const std::filesystem::path &file) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    const bool ok = loader.LoadASCIIFromFile(&model, &err, &warn, file.string());
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(warn, "");
    return model;
}
