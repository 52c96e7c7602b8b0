// The model fixtures (tools/mesh_assets.h) through the real program: their bundle extracts with
// -j into documents that hold exactly the values described, and the real trees' "unsigned int"
// names read the same under -k.
#include "e2e.h"
#include "mesh_assets.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Each test stores a built bundle in its own directory, runs the extractor on it and parses the
// JSON documents the run leaves in a folder named after the bundle. One test compares those
// documents with literal values and with the sample the bundle was built from. The other extracts
// two variants of the same bundle and compares their documents with each other.
class MeshAssets : public e2e::Test {
  protected:
    json document(const std::string &outdir, const char *name) {
        return json::parse(e2e::read_file(dir() / outdir / name));
    }
};

TEST_F(MeshAssets, ModelBundleExtractsToTheDescribedValues) {
    put("model.bundle", bb::build(bb::model_bundle()));
    const e2e::Result r = run({"-x", "-j", "model.bundle"});
    // A failed run may leave no documents, so the test stops here and shows the program's output.
    ASSERT_EQ(r.status, 0) << r.out;

    const json mesh = document("model", "00000020_Mesh.json");
    const bb::MeshAsset sample = bb::sample_mesh();
    EXPECT_EQ(mesh["m_Name"], "flag");
    EXPECT_EQ(mesh["m_MeshCompression"], 0);
    const json &vd = mesh["m_VertexData"];
    // 0x3F has the six lowest bits set, one for each of the six channels, and equals the
    // channelMask of 63 in the first stream.
    EXPECT_EQ(vd["m_CurrentChannels"], 0x3F);
    EXPECT_EQ(vd["m_VertexCount"], 7);
    // The size must hold before the elements are read, because indexing a const JSON array past
    // its end is undefined.
    ASSERT_EQ(vd["m_Channels"].size(), 6u);
    EXPECT_EQ(vd["m_Channels"][2],
              json::parse(R"({"stream":0,"offset":24,"format":2,"dimension":1})"));
    EXPECT_EQ(vd["m_Channels"][5],
              json::parse(R"({"stream":0,"offset":44,"format":0,"dimension":4})"));
    ASSERT_EQ(vd["m_Streams"].size(), 4u);
    EXPECT_EQ(
        vd["m_Streams"][0],
        json::parse(
            R"({"channelMask":63,"offset":0,"stride":60,"align":0,"dividerOp":0,"frequency":0})"));
    // Seven vertices at a stride of 60 bytes give 420. The bytes themselves lie in a separate
    // file, which the document names under "blob".
    EXPECT_EQ(vd["m_DataSize"]["size"], 420);
    EXPECT_EQ(e2e::read_file(dir() / "model" / vd["m_DataSize"]["blob"].get<std::string>()),
              sample.vertex_bytes);
    // Unlike the vertex data, the index buffer is an array of numbers in the document, so its
    // bytes are joined again before the comparison.
    std::string indices;
    for (const json &b : mesh["m_IndexBuffer"])
        indices += static_cast<char>(b.get<int>());
    EXPECT_EQ(indices, sample.index_bytes);
    ASSERT_EQ(mesh["m_SubMeshes"].size(), 2u);
    EXPECT_EQ(mesh["m_SubMeshes"][1], json::parse(R"({"firstByte":12,"indexCount":3,"topology":0,
        "firstVertex":4,"vertexCount":3,"localAABB":{"m_Center":{"x":1.5,"y":1,"z":0},
        "m_Extent":{"x":0.3,"y":0.5,"z":0}}})"));
    // Read back as a float, since the double 1.4 and 1.4f differ.
    EXPECT_EQ(mesh["m_LocalAABB"]["m_Extent"]["x"].get<float>(), 1.4f);

    // Path IDs are decimal here but hexadecimal in file names: 17 is 00000011_MeshFilter and 18 is
    // 00000012_MeshRenderer. Member order does not matter to the comparison, array order does.
    EXPECT_EQ(document("model", "00000010_GameObject.json"), json::parse(R"({"m_Component":[
        {"first":4,"second":{"m_FileID":0,"m_PathID":19}},
        {"first":33,"second":{"m_FileID":0,"m_PathID":17}},
        {"first":23,"second":{"m_FileID":0,"m_PathID":18}}],
        "m_Layer":0,"m_Name":"Flag","m_Tag":0,"m_IsActive":true})"));
    EXPECT_EQ(document("model", "00000011_MeshFilter.json"), json::parse(R"({
        "m_GameObject":{"m_FileID":0,"m_PathID":16},"m_Mesh":{"m_FileID":0,"m_PathID":32}})"));
    const json renderer = document("model", "00000012_MeshRenderer.json");
    EXPECT_EQ(renderer["m_Materials"], json::parse(R"([{"m_FileID":0,"m_PathID":48},
        {"m_FileID":0,"m_PathID":49}])"));
    EXPECT_EQ(renderer["m_Enabled"], true);
    EXPECT_EQ(document("model", "00000030_Material.json"), json::parse(R"({"m_Name":"cloth",
        "m_Shader":{"m_FileID":0,"m_PathID":64},
        "m_SavedProperties":{
          "m_TexEnvs":[{"first":"_MainTex","second":{"m_Texture":{"m_FileID":0,"m_PathID":42},
                          "m_Scale":{"x":2,"y":3},"m_Offset":{"x":0.25,"y":0.5}}},
                       {"first":"_BumpMap","second":{"m_Texture":{"m_FileID":0,"m_PathID":0},
                          "m_Scale":{"x":1,"y":1},"m_Offset":{"x":0,"y":0}}}],
          "m_Floats":[{"first":"_Shininess","second":0.5}],
          "m_Colors":[{"first":"_Color","second":{"r":1,"g":0.5,"b":0.25,"a":1}}]}})"));
}

// The real trees' names need -k; the documents are the same, as JSON does not show type
// names.
TEST_F(MeshAssets, RealUnsignedNamesReadTheSameWithKeepGoing) {
    put("plain.bundle", bb::build(bb::model_bundle()));
    put("real.bundle", bb::build(bb::model_bundle(bb::UnsignedNames::UnsignedInt)));
    ASSERT_EQ(run({"-x", "-j", "plain.bundle"}).status, 0);
    const e2e::Result r = run({"-x", "-j", "-k", "real.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(document("real", "00000010_GameObject.json"),
              document("plain", "00000010_GameObject.json"));
    // The blob's name holds its position in the file, which the longer type names move.
    json real = document("real", "00000020_Mesh.json");
    json plain = document("plain", "00000020_Mesh.json");
    json &real_blob = real["m_VertexData"]["m_DataSize"];
    json &plain_blob = plain["m_VertexData"]["m_DataSize"];
    // The blobs are compared first, while both documents still hold the names needed to find them.
    EXPECT_EQ(e2e::read_file(dir() / "real" / real_blob["blob"].get<std::string>()),
              e2e::read_file(dir() / "plain" / plain_blob["blob"].get<std::string>()));
    // These are references into the documents, so erasing here removes the differing names from
    // what is compared below.
    real_blob.erase("blob");
    plain_blob.erase("blob");
    EXPECT_EQ(real, plain);
    EXPECT_NE(run({"-x", "-j", "real.bundle"}).status, 0) << "without -k they are not values";
}

} // namespace
