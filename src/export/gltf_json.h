// A small JSON writer for glTF documents: objects, arrays, keys and values appended to a string,
// commas placed by the writer. Texts that are not valid UTF-8 keep their valid sequences and map
// each stray byte to the code point of the same number (U+0080 to U+00FF), as the program's JSON
// dumps do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mesh_export {

class JsonText {
  public:
    JsonText &begin_object();
    JsonText &end_object();
    JsonText &begin_array();
    JsonText &end_array();
    JsonText &key(std::string_view name);
    JsonText &string(std::string_view text);
    JsonText &number(uint64_t n);
    // The shortest text that reads back to the same float.
    JsonText &number(float f);
    // The shortest text that reads back to the same double: a float given as a double is written
    // with all the digits that make a reader's double equal the float exactly (accessor bounds).
    JsonText &exact(float f);
    JsonText &boolean(bool b);

    const std::string &text() const { return out_; }

  private:
    void before_value();

    std::string out_;
    std::vector<bool> first_; // per open object or array: no member or element written yet
    bool after_key_ = false;
};

} // namespace mesh_export
