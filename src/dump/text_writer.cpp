// The text writer's less frequent paths: labels longer than half a buffer, and the set-up of runs.
#include "dump/text_writer.h"

#include <algorithm>

using text_writer::indent_of;
using text_writer::kShortLabel;
using text_writer::value_room;

// Builds the label without its colon, since label() may have to put the position in between. The
// entry keeps an offset, not a pointer, because the arena can move as it grows. A node met at
// another level gets a new text at the arena's end.
const TextWriter::CachedLabel *TextWriter::cache_label(const bundle_TypeInfo *node, int64_t level) {
    const uint64_t indent = indent_of(level);
    // The 3 counts " (" and ")". At level 2, "m_Count" of type "int" takes 4 + 7 + 3 + 3 = 17
    // bytes and is padded with 15 spaces to 32.
    const uint64_t len = indent + node->identifier_len + node->type_name_len + 3;
    // Leaves before the entry is touched, so label() comes back here for each such node and uses
    // long_label. The limit also keeps a cached label within the room that label() reserves.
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
    // label() copies kShortLabel bytes whatever the length, so without padding the copy of the
    // arena's last label would read past its end.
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
        // Three characters and eight digits fill the array with no terminating zero, hence the
        // explicit size: position 0x1234 gives "@0x00001234".
        char hex[11] = {'@', '0', 'x'};
        textfmt::hex8(hex + 3, position);
        write({hex, sizeof hex});
    }
    write(":");
}

// Must be called with k rising from 0, as each label starts at the current end of run_labels. The
// colon is included here, because labels in runs carry no position.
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
    // Elements may be written by format_value or by the batched line writer, so the room covers
    // whichever needs more.
    run_room = std::max(kShortLabel + value_room(type), textfmt::kFixed6LineRoom);
    if (run_fast && type == ValueType::Float) start_chunks(false);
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
    // Two wide copies, for the element's label and the closing brace's indentation, with two bytes
    // after each: 68. Three floats add 3 * (32 + 64), giving 356.
    run_room = kShortLabel + 2 + kShortLabel + 2;
    // An element without children must not count as all floats: start_chunks would divide by zero.
    bool all_floats = run_children > 0;
    for (uint32_t i = 0; i < run_children; ++i) {
        add_run_label(i + 1, &element->children[i], level + 1);
        run_types[i] = types[i];
        run_fast = run_fast && run_label_len[i + 1] <= kShortLabel;
        run_room += kShortLabel + value_room(types[i]);
        all_floats = all_floats && types[i] == ValueType::Float;
    }
    if (run_fast && all_floats) {
        // The pieces of the batched writer (labels without their colons, which it writes).
        std::memset(run_head, ' ', sizeof run_head);
        std::memcpy(run_head, run_labels.data(), run_label_len[0]);
        std::memcpy(run_head + run_label_len[0], "{\n", 2);
        std::memset(run_tail, ' ', sizeof run_tail);
        // A short label holds the indentation and at least the four bytes of " (" and "):", so
        // run_indent is at most 28 and both bytes fit run_tail.
        run_tail[run_indent] = '}';
        run_tail[run_indent + 1] = '\n';
        // Pointers into run_labels are taken only now, after the last append, which could have
        // moved the text.
        for (uint32_t i = 0; i < run_children; ++i) {
            run_child_labels[i] = run_labels.data() + run_label_at[i + 1];
            run_child_label_lens[i] = run_label_len[i + 1] - 1;
        }
        run_room = std::max(run_room, 64 + 32 + 64 + run_children * textfmt::kFixed6LineRoom);
        run_record = {
            run_head,         run_label_len[0] + 2, run_tail, run_indent + 2, run_children,
            run_child_labels, run_child_label_lens};
        start_chunks(true);
    }
}

void TextWriter::start_chunks(bool records) {
    const size_t fields = records ? run_children : 1;
    chunk_records = records;
    chunk_room = run_room;
    // Rounded down to whole elements, so that no structure is split between chunks: with 3 floats
    // each, 16384 becomes 16383.
    chunk_capacity = FloatChunk::kValues - FloatChunk::kValues % fields;
    for (FloatChunk &c : chunks) {
        c.writer = this;
        c.n = 0;
        c.done = 0;
    }
    chunking = true;
}

// Here n counts values, not elements. A full chunk is finished at once, so the current one always
// has space and each pass advances.
void TextWriter::add_to_chunk(const uint64_t *bits, size_t n) {
    while (n > 0) {
        FloatChunk &c = chunks[chunk_now];
        const size_t k = std::min(n, chunk_capacity - c.n);
        for (size_t i = 0; i < k; ++i)
            c.bits[c.n + i] = static_cast<uint32_t>(bits[i]);
        c.n += k;
        bits += k;
        n -= k;
        if (c.n == chunk_capacity) finish_chunk(false);
    }
}

void TextWriter::finish_chunk(bool last) {
    FloatChunk &c = chunks[chunk_now];
    if (c.n == 0) return;
    // The chunk to fill next must be done with; the thread may still hold the third.
    const int next = (chunk_now + 1) % kChunks;
    FloatChunk &other = chunks[next];
    // The last chunk of a run is always formatted here: the run's end waits for it anyway.
    if (!last) c.ticket = outfile_offer_format(out, other.ticket, format_chunk, &c);
    // A ticket means the thread now owns this chunk, so filling moves to the next. For the last
    // chunk it is still 0, cleared before filling began, and the formatting happens below.
    if (c.ticket != 0) {
        chunk_now = next;
        other.ticket = 0;
        other.n = 0;
        other.done = 0;
        return;
    }
    // Straight into the file's buffers, each filled as far as whole elements surely fit.
    while (c.done < c.n) {
        char *const start = outfile_reserve(out, chunk_room);
        outfile_commit(
            out, static_cast<size_t>(format_chunk_part(c, start, out->cap - out->len) - start));
    }
    c.n = 0;
    c.done = 0;
}

// Can run on the writer thread while another chunk is being filled, so it changes only c and reads
// run data that stays fixed until end_run.
char *TextWriter::format_chunk_part(FloatChunk &c, char *p, size_t room) const {
    const size_t fields = chunk_records ? run_children : 1;
    while (c.done < c.n && room >= chunk_room) {
        // Counts on the worst case, then loops to use what was left over: with 1000 bytes and 100
        // per element, ten elements that take 400 leave room for six more.
        const size_t k = std::min(room / chunk_room, (c.n - c.done) / fields);
        char *const end =
            chunk_records ? textfmt::float_fixed6_records(p, c.bits + c.done, k, run_record)
                          // The line writer puts the colon after the label itself.
                          : textfmt::float_fixed6_lines(p, c.bits + c.done, k, run_labels.data(),
                                                        run_label_len[0] - 1);
        room -= static_cast<size_t>(end - p);
        p = end;
        c.done += k * fields;
    }
    return p;
}

size_t TextWriter::format_chunk(void *context, char *buffer, bool *more) {
    FloatChunk &c = *static_cast<FloatChunk *>(context);
    char *const end = c.writer->format_chunk_part(c, buffer, kOutputBufferSize);
    *more = c.done < c.n;
    return static_cast<size_t>(end - buffer);
}

// Writes the same text as flat(), but piece by piece, so labels of any length fit.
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
