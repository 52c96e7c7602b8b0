// A writer of the walk that hands each event to two writers, in order: one walk feeds both.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One walk, two writers.
template <class A, class B> struct TeeWriter {
    // The walk works out whether a text is valid UTF-8 as soon as one of the two writers wants to
    // know; begin_text then hands the answer to both.
    static constexpr bool kChecksTextEncoding = A::kChecksTextEncoding || B::kChecksTextEncoding;
    // Both pointers must be set before the first event: they have no default, and each method
    // follows them unchecked. The tee never frees the writers.
    A *a;
    B *b;

    void label(const bundle_TypeInfo *node, int64_t level, uint32_t position) {
        a->label(node, level, position);
        b->label(node, level, position);
    }
    void value(ValueType type, uint64_t bits) {
        a->value(type, bits);
        b->value(type, bits);
    }
    void open_struct() {
        a->open_struct();
        b->open_struct();
    }
    void close_struct(int64_t level) {
        a->close_struct(level);
        b->close_struct(level);
    }
    void open_list() {
        a->open_list();
        b->open_list();
    }
    void close_list(int64_t level) {
        a->close_list(level);
        b->close_list(level);
    }
    void begin_text(bool utf8) {
        a->begin_text(utf8);
        b->begin_text(utf8);
    }
    void text_bytes(const unsigned char *data, size_t n) {
        a->text_bytes(data, n);
        b->text_bytes(data, n);
    }
    void end_text() {
        a->end_text();
        b->end_text();
    }
    void blob(const std::string &name, uint32_t size) {
        a->blob(name, size);
        b->blob(name, size);
    }
    void reference(int32_t file_id, int32_t path_id) {
        a->reference(file_id, path_id);
        b->reference(file_id, path_id);
    }
    void end_document() {
        a->end_document();
        b->end_document();
    }
    // A run replaces the single events for both writers at once, so both must take it. If one
    // refuses, as the text writer does when it writes positions, the other gets the single events
    // too.
    bool runs() const { return a->runs() && b->runs(); }
    void begin_values(const bundle_TypeInfo *element, int64_t level, ValueType type) {
        a->begin_values(element, level, type);
        b->begin_values(element, level, type);
    }
    void values(const uint64_t *bits, size_t n) {
        a->values(bits, n);
        b->values(bits, n);
    }
    void begin_flat(const bundle_TypeInfo *element, int64_t level, const ValueType *types) {
        a->begin_flat(element, level, types);
        b->begin_flat(element, level, types);
    }
    void flats(const uint64_t *bits, size_t n) {
        a->flats(bits, n);
        b->flats(bits, n);
    }
    // The first writer finishes its run completely before the second is told of the end. A text
    // writer in first place formats its last chunk and waits for the others here.
    void end_run() {
        a->end_run();
        b->end_run();
    }
};
