// The name writer: keeps the bytes of the texts that the walk hands it and ignores every other
// event. The listing (-l) reads an object's name with it, by the walk's own rules for texts.
#pragma once
#include "dump/discard_writer.h"

#include <cstddef>
#include <string>

struct NameWriter : DiscardWriter {
    std::string text; // the bytes of every text met, one after the other

    void text_bytes(const unsigned char *data, size_t n) {
        text.append(reinterpret_cast<const char *>(data), n);
    }
};
