// A JSON document read on two processors (-p): a worker thread runs the parser (json_events.h)
// and writes its events into a ring of fixed-size chunks, and the calling thread replays them to
// its consumer, so that the parsing of a document and the work on its events overlap.
//
// The ring holds kChunks chunks of kChunk bytes. The consumer waits while no chunk is full; the
// worker, once every chunk is full, waits until half of them are free again, so that each of its
// wakings fills several chunks (on a busy machine a waking costs a wait for a processor). A text
// longer than what is left of a chunk goes on in the next ones and is put together again for the
// consumer, so memory is bounded by the ring and the largest value. The reading comes out as
// json_read_events gives it: the same events, then the same outcome, offset and message. A
// consumer's refusal stops the worker at its next chunk; the offset of a refusal is the one that
// the parser reports when the consumer stops it, so the document is read again on the calling
// thread, up to the refused event, for that offset (a refusal ends a rebuild, so it is read twice
// at most once).
//
// A small document is read on the calling thread alone, as handing it over would take longer than
// its parsing; so is every document when the process has one processor or the worker thread
// cannot be started.
#pragma once
#include "io/json_events.h"
#include "io/json_input.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// How an event is written in a chunk: its kind in one byte; then for Integer and Unsigned the
// number's 8 bytes; for Float, String and Key the text's length in one byte, or 255 and the length
// in 8 bytes, then the text's bytes (which may go on in the following chunks); nothing more for
// the others. The header of an event never straddles two chunks. Most texts are short numbers and
// member names, and the short length keeps what the two processors pass between them small.
enum class JsonEventKind : uint8_t {
    Null,
    False,
    True,
    Integer,
    Unsigned,
    Float,
    String,
    Key,
    StartObject,
    EndObject,
    StartArray,
    EndArray,
};

struct JsonEventQueue {
    static constexpr size_t kChunk = size_t{1} << 16;
    static constexpr size_t kChunks = 8;
    // A document of at most this many bytes is read on the calling thread.
    uint64_t inline_up_to = JsonFileInput::kBuffer;

    std::unique_ptr<unsigned char[]> ring; // kChunks * kChunk bytes, made with the worker
    size_t used[kChunks] = {};             // the bytes written in each chunk handed over

    // Shared by the two threads, under `mutex`.
    std::mutex mutex;
    std::condition_variable worker_wake;
    std::condition_variable consumer_wake;
    JsonFileInput *input = nullptr; // the document being read
    bool asked = false;             // a document waits for the worker
    bool done = true;               // the worker has finished the document: `result` says how
    bool stop = false;              // the consumer refused: the worker stops at its next chunk
    bool quit = false;              // the queue goes away
    uint64_t published = 0;         // chunks of this document handed over
    uint64_t released = 0;          // chunks replayed, free to be written again
    JsonReadResult result;
    std::exception_ptr thrown; // what the parsing threw (memory), thrown again by the consumer

    std::thread worker; // started with the first document that it reads
    bool started = false;
    bool unavailable = false; // one processor, or no thread could be started

    JsonEventQueue() = default;
    ~JsonEventQueue();
    JsonEventQueue(const JsonEventQueue &) = delete;
    JsonEventQueue &operator=(const JsonEventQueue &) = delete;
};

// The consumer's place in the ring: the chunk it replays.
struct JsonChunkReader {
    JsonEventQueue &queue;
    uint64_t number = 0; // the chunk held (when `held`), or the next one
    bool held = false;
    const unsigned char *data = nullptr;
    size_t pos = 0;
    size_t size = 0;
};

// Hands `input` (read from its file's first byte) to the worker; false when it is to be read on
// the calling thread instead.
bool json_queue_begin(JsonEventQueue &queue, JsonFileInput &input);
// Frees the chunk held and takes the next one, waiting for it; false when the document has no
// more.
bool json_queue_next_chunk(JsonChunkReader &reader);
// After the last chunk: how the worker's reading ended (throws what it threw).
JsonReadResult json_queue_result(JsonEventQueue &queue);
// The consumer stopped: stops the worker and waits until it has let go of the document.
void json_queue_stop(JsonEventQueue &queue);
// The offset where json_read_events stops when its consumer refuses the event numbered `event`
// (from 0): the document of `input` read again from its first byte.
uint64_t json_refusal_offset(const JsonFileInput &input, uint64_t event);

namespace json_queue_detail {

// The text of a Float, String or Key event whose header has been read: in place when it is
// whole in the chunk, otherwise put together in `whole`. False when the document ends first,
// which a worker's chunks never do.
inline bool text(JsonChunkReader &r, std::string &whole, std::string_view &out) {
    uint64_t n = r.data[r.pos++];
    if (n == 255) {
        std::memcpy(&n, r.data + r.pos, 8);
        r.pos += 8;
    }
    if (n <= r.size - r.pos) {
        out = {reinterpret_cast<const char *>(r.data + r.pos), static_cast<size_t>(n)};
        r.pos += static_cast<size_t>(n);
        return true;
    }
    whole.assign(reinterpret_cast<const char *>(r.data + r.pos), r.size - r.pos);
    r.pos = r.size;
    while (whole.size() < n) {
        if (!json_queue_next_chunk(r)) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n - whole.size(), r.size));
        whole.append(reinterpret_cast<const char *>(r.data), take);
        r.pos = take;
    }
    out = whole;
    return true;
}

// Stops the worker when the replay leaves early (a refusal, or the consumer throws), so that it
// never reads an input that is gone.
struct StopOnExit {
    JsonEventQueue &queue;
    bool finished = false;
    ~StopOnExit() {
        if (!finished) json_queue_stop(queue);
    }
};

} // namespace json_queue_detail

// Reads the rest of `input` as one JSON document, handing its events to `consumer`, with the
// parser on the queue's worker thread: the same events and the same result as
// json_read_events(input, consumer).
template <class Consumer>
JsonReadResult json_read_events_queued(JsonEventQueue &queue, JsonFileInput &input,
                                       Consumer &consumer) {
    if (!json_queue_begin(queue, input)) return json_read_events(input, consumer);
    json_queue_detail::StopOnExit guard{queue};
    JsonChunkReader r{queue};
    std::string whole;
    std::string_view text;
    for (uint64_t event = 0;; ++event) {
        if (r.pos == r.size && !json_queue_next_chunk(r)) break;
        bool ok = true;
        switch (static_cast<JsonEventKind>(r.data[r.pos++])) {
        case JsonEventKind::Null:
            ok = consumer.null();
            break;
        case JsonEventKind::False:
            ok = consumer.boolean(false);
            break;
        case JsonEventKind::True:
            ok = consumer.boolean(true);
            break;
        case JsonEventKind::Integer: {
            int64_t v;
            std::memcpy(&v, r.data + r.pos, 8);
            r.pos += 8;
            ok = consumer.integer(v);
            break;
        }
        case JsonEventKind::Unsigned: {
            uint64_t v;
            std::memcpy(&v, r.data + r.pos, 8);
            r.pos += 8;
            ok = consumer.unsigned_integer(v);
            break;
        }
        case JsonEventKind::Float:
            if (!json_queue_detail::text(r, whole, text)) break;
            ok = consumer.number_float(text);
            break;
        case JsonEventKind::String:
            if (!json_queue_detail::text(r, whole, text)) break;
            ok = consumer.string(text);
            break;
        case JsonEventKind::Key:
            if (!json_queue_detail::text(r, whole, text)) break;
            ok = consumer.key(text);
            break;
        case JsonEventKind::StartObject:
            ok = consumer.start_object();
            break;
        case JsonEventKind::EndObject:
            ok = consumer.end_object();
            break;
        case JsonEventKind::StartArray:
            ok = consumer.start_array();
            break;
        case JsonEventKind::EndArray:
            ok = consumer.end_array();
            break;
        }
        if (!ok) {
            json_queue_stop(queue);
            guard.finished = true;
            JsonReadResult refused;
            refused.outcome = JsonReadResult::Refused;
            refused.offset = json_refusal_offset(input, event);
            return refused;
        }
    }
    guard.finished = true;
    return json_queue_result(queue);
}
