// The text writer's less frequent paths: labels longer than half a buffer, and the set-up of runs.
#include "dump/text_writer.h"

#include <algorithm>

using text_writer::indent_of;
using text_writer::kShortLabel;
using text_writer::value_room;

const TextWriter::CachedLabel *TextWriter::cache_label(const bundle_TypeInfo *node, int64_t level) {
    const uint64_t indent = indent_of(level);
    const uint64_t len = indent + node->identifier_len + node->type_name_len + 3;
    if (len > text_writer::kCachedLabel) return nullptr;
    CachedLabel &entry = label_cache[node->serial];
    entry.at = label_arena.size();
    entry.len = static_cast<uint32_t>(len);
    entry.level = level;
    label_arena.append(indent, ' ');
    label_arena.append(node->identifier, node->identifier_len);
    label_arena += " (";
    label_arena.append(node->type_name, node->type_name_len);
    label_arena += ')';
    if (len < kShortLabel) label_arena.append(kShortLabel - len, ' ');
    return &entry;
}

void TextWriter::long_label(const bundle_TypeInfo *node, uint64_t indent, uint32_t position) {
    spaces(indent);
    write({node->identifier, node->identifier_len});
    write(" (");
    write({node->type_name, node->type_name_len});
    write(")");
    if (offsets) {
        char hex[11] = {'@', '0', 'x'};
        textfmt::hex8(hex + 3, position);
        write({hex, sizeof hex});
    }
    write(":");
}

void TextWriter::add_run_label(size_t k, const bundle_TypeInfo *node, int64_t level) {
    const std::string_view id(node->identifier, node->identifier_len);
    const std::string_view type(node->type_name, node->type_name_len);
    run_label_at[k] = static_cast<uint32_t>(run_labels.size());
    run_labels.append(indent_of(level), ' ');
    run_labels += id;
    run_labels += " (";
    run_labels += type;
    run_labels += "):";
    run_label_len[k] = static_cast<uint32_t>(run_labels.size() - run_label_at[k]);
    // Padding, so that a short label can be copied as a fixed-size block.
    if (run_label_len[k] < kShortLabel) run_labels.append(kShortLabel - run_label_len[k], ' ');
    run_label_at[k + 1] = static_cast<uint32_t>(run_labels.size());
}

void TextWriter::begin_values(const bundle_TypeInfo *element, int64_t level, ValueType type) {
    run_labels.clear();
    add_run_label(0, element, level);
    run_types[0] = type;
    run_children = 0;
    run_fast = run_label_len[0] <= kShortLabel;
    run_room = std::max(kShortLabel + value_room(type), textfmt::kFixed6LineRoom);
}

void TextWriter::slow_values(const uint64_t *bits, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        write({run_labels.data(), run_label_len[0]});
        value(run_types[0], bits[i]);
    }
}

void TextWriter::begin_flat(const bundle_TypeInfo *element, int64_t level, const ValueType *types) {
    run_labels.clear();
    run_children = element->num_sub_elem;
    run_indent = indent_of(level);
    add_run_label(0, element, level);
    run_fast = run_label_len[0] <= kShortLabel;
    run_room = kShortLabel + 2 + kShortLabel + 2;
    run_all_floats = true;
    for (uint32_t i = 0; i < run_children; ++i) {
        add_run_label(i + 1, &element->children[i], level + 1);
        run_types[i] = types[i];
        run_fast = run_fast && run_label_len[i + 1] <= kShortLabel;
        run_room += kShortLabel + value_room(types[i]);
        run_all_floats = run_all_floats && types[i] == ValueType::Float;
    }
    if (run_fast && run_all_floats) {
        // The pieces of the batched writer (labels without their colons, which it writes).
        std::memset(run_head, ' ', sizeof run_head);
        std::memcpy(run_head, run_labels.data(), run_label_len[0]);
        std::memcpy(run_head + run_label_len[0], "{\n", 2);
        std::memset(run_tail, ' ', sizeof run_tail);
        run_tail[run_indent] = '}';
        run_tail[run_indent + 1] = '\n';
        for (uint32_t i = 0; i < run_children; ++i) {
            run_child_labels[i] = run_labels.data() + run_label_at[i + 1];
            run_child_label_lens[i] = run_label_len[i + 1] - 1;
        }
        run_room = std::max(run_room, 64 + 32 + 64 + run_children * textfmt::kFixed6LineRoom);
    }
}

void TextWriter::float_records(const uint64_t *bits, size_t n) {
    const textfmt::RecordText record{
        run_head,         run_label_len[0] + 2, run_tail, run_indent + 2, run_children,
        run_child_labels, run_child_label_lens};
    // Batches of values that fit one reservation each.
    const size_t per_batch = std::max<size_t>(1, kOutputBufferSize / 2 / run_room);
    uint32_t floats[256];
    const size_t per_gather = std::size(floats) / run_children;
    for (size_t done = 0; done < n;) {
        const size_t k = std::min({n - done, per_batch, per_gather});
        for (size_t i = 0; i < k * run_children; ++i)
            floats[i] = static_cast<uint32_t>(bits[done * run_children + i]);
        char *const start = outfile_reserve(out, k * run_room);
        outfile_commit(out, static_cast<size_t>(
                                textfmt::float_fixed6_records(start, floats, k, record) - start));
        done += k;
    }
}

void TextWriter::slow_flat(const uint64_t *bits) {
    write({run_labels.data(), run_label_len[0]});
    open_struct();
    for (uint32_t i = 0; i < run_children; ++i) {
        write({run_labels.data() + run_label_at[i + 1], run_label_len[i + 1]});
        value(run_types[i], bits[i]);
    }
    spaces(run_indent);
    write("}\n");
}
