// The JSON event queue: the worker thread that parses into the ring, and the hand-over of chunks.
#include "io/json_event_queue.h"

#include "io/outfile.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// The consumer that the worker's parser feeds: each event written into the chunk being filled,
// which is handed over when the next event does not fit.
class EventRecorder {
  public:
    // Filling starts in slot 0 without the lock, which fits the zero that json_queue_begin puts in
    // `published` before it asks for a document.
    explicit EventRecorder(JsonEventQueue &q) : q_(q), chunk_(q.ring.get()) {}

    bool null() { return tag(JsonEventKind::Null); }
    bool boolean(bool b) { return tag(b ? JsonEventKind::True : JsonEventKind::False); }
    bool integer(int64_t i) {
        uint64_t bits;
        // The bit pattern is kept, so -1 travels as eight 0xFF bytes and only the Integer kind
        // tells the consumer to read it as signed.
        std::memcpy(&bits, &i, 8);
        return number(JsonEventKind::Integer, bits);
    }
    bool unsigned_integer(uint64_t u) { return number(JsonEventKind::Unsigned, u); }
    bool number_float(std::string_view t) { return text(JsonEventKind::Float, t); }
    bool string(std::string_view t) { return text(JsonEventKind::String, t); }
    bool key(std::string_view t) { return text(JsonEventKind::Key, t); }
    bool start_object() { return tag(JsonEventKind::StartObject); }
    bool end_object() { return tag(JsonEventKind::EndObject); }
    bool start_array() { return tag(JsonEventKind::StartArray); }
    bool end_array() { return tag(JsonEventKind::EndArray); }

    // Hands over the chunk being filled, if anything is in it: the document's last.
    void finish() {
        if (pos_ == 0) return;
        std::lock_guard<std::mutex> lock(q_.mutex);
        hand_over();
    }

  private:
    static constexpr size_t kHeader = 10; // at most: a kind, 255 and 8 bytes of length

    JsonEventQueue &q_;
    unsigned char *chunk_;
    size_t pos_ = 0;

    // Both callers hold the mutex, so the consumer never sees the raised count without the slot's
    // size.
    void hand_over() {
        q_.used[q_.published % JsonEventQueue::kChunks] = pos_;
        ++q_.published;
        q_.consumer_wake.notify_one();
    }
    // Hands over the chunk and waits for a free one; false when the consumer has refused.
    bool next_chunk() {
        std::unique_lock<std::mutex> lock(q_.mutex);
        hand_over();
        // The difference is the number of chunks handed over and not yet given back; at kChunks
        // every slot is taken. The worker then sleeps until half are free, not just one, which
        // saves a wake-up per chunk: with eight slots it would stop at 8 outstanding and go on at
        // 4.
        if (q_.published - q_.released == JsonEventQueue::kChunks) {
            q_.worker_wake.wait(lock, [this] {
                return q_.stop || q_.published - q_.released <= JsonEventQueue::kChunks / 2;
            });
        }
        // Checked even when the ring was not full, so a refusal is noticed at every chunk
        // boundary. The false goes back through the event method to the parser.
        if (q_.stop) return false;
        chunk_ = q_.ring.get() + q_.published % JsonEventQueue::kChunks * JsonEventQueue::kChunk;
        pos_ = 0;
        return true;
    }
    // An event that does not fit leaves the chunk's tail unused; `used` tells the consumer where
    // the data ends.
    bool room(size_t n) { return JsonEventQueue::kChunk - pos_ >= n || next_chunk(); }
    bool tag(JsonEventKind k) {
        if (!room(1)) return false;
        chunk_[pos_++] = static_cast<unsigned char>(k);
        return true;
    }
    bool number(JsonEventKind k, uint64_t bits) {
        if (!room(9)) return false;
        chunk_[pos_] = static_cast<unsigned char>(k);
        std::memcpy(chunk_ + pos_ + 1, &bits, 8);
        pos_ += 9;
        return true;
    }
    bool text(JsonEventKind k, std::string_view t) {
        // Room for the longest header is asked for even when the text is short, so a header is
        // never split between chunks, though the text after it may be.
        if (!room(kHeader)) return false;
        chunk_[pos_++] = static_cast<unsigned char>(k);
        // The value 255 is the marker of the long form, so a text of 254 bytes has a two-byte
        // header and one of 255 bytes a ten-byte header.
        if (t.size() < 255) {
            chunk_[pos_++] = static_cast<unsigned char>(t.size());
        } else {
            chunk_[pos_++] = 255;
            const uint64_t n = t.size();
            std::memcpy(chunk_ + pos_, &n, 8);
            pos_ += 8;
        }
        for (;;) {
            // This can be 0 when the header ended exactly at the chunk's end; the text then starts
            // in the next chunk. A text longer than a chunk runs through as many as it needs.
            const size_t take = std::min(t.size(), JsonEventQueue::kChunk - pos_);
            std::memcpy(chunk_ + pos_, t.data(), take);
            pos_ += take;
            t.remove_prefix(take);
            if (t.empty()) return true;
            if (!next_chunk()) return false;
        }
    }
};

// Reads one document into the ring.
void read_document(JsonEventQueue &q, JsonFileInput &input) {
    JsonReadResult result;
    std::exception_ptr thrown;
    EventRecorder recorder(q);
    try {
        result = json_read_events(input, recorder);
        // After a refusal nobody wants the last chunk. With any other outcome, the events before
        // the parser stopped are still delivered.
        if (result.outcome != JsonReadResult::Refused) recorder.finish();
    } catch (...) {
        // An exception leaving the thread's function would terminate the program, so it is kept
        // for json_queue_result to rethrow on the consumer's thread.
        thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(q.mutex);
    q.result = std::move(result);
    q.thrown = thrown;
    q.done = true;
    q.consumer_wake.notify_one();
}

// Serves one document per request and sleeps in between. The lock is dropped while parsing because
// the recorder takes the same mutex to hand over chunks.
void work(JsonEventQueue &q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        q.worker_wake.wait(lock, [&q] { return q.asked || q.quit; });
        if (!q.asked) return;
        q.asked = false;
        JsonFileInput *input = q.input;
        lock.unlock();
        read_document(q, *input);
        lock.lock();
    }
}

// Starts the thread at the first document that needs it and keeps it for later ones. A failure to
// start is remembered, so it is not tried again.
bool worker_ready(JsonEventQueue &q) {
    if (q.started) return true;
    if (q.unavailable) return false;
    if (!several_processors()) {
        q.unavailable = true;
        return false;
    }
    try {
        q.ring =
            std::make_unique<unsigned char[]>(JsonEventQueue::kChunks * JsonEventQueue::kChunk);
        q.worker = std::thread(work, std::ref(q));
    } catch (const std::system_error &) {
        q.unavailable = true;
        return false;
    }
    q.started = true;
    return true;
}

} // namespace

// The worker's wait for a free chunk does not look at `quit`, so a document under way must be read
// to its end or stopped before the queue is destroyed.
JsonEventQueue::~JsonEventQueue() {
    if (!started) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
        worker_wake.notify_one();
    }
    // Joined outside the lock, since the worker needs the mutex to wake up and see `quit`.
    worker.join();
}

// False means that nothing was queued and the caller has to parse the input itself. The previous
// document must be done, because the counters are reset here.
bool json_queue_begin(JsonEventQueue &q, JsonFileInput &input) {
    // The worker reads from the file's first byte, so that a refusal's reading again finds the
    // same buffers.
    if (input.consumed != 0 || input.pos != 0) return false;
    struct stat st {};
    // A file of exactly `inline_up_to` bytes still counts as small; when fstat fails the size is
    // not considered.
    if (fstat(input.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= q.inline_up_to)
        return false;
    if (!worker_ready(q)) return false;
    std::lock_guard<std::mutex> lock(q.mutex);
    q.input = &input;
    q.published = 0;
    q.released = 0;
    q.stop = false;
    q.done = false;
    q.result = JsonReadResult{};
    q.thrown = nullptr;
    q.asked = true;
    q.worker_wake.notify_one();
    return true;
}

bool json_queue_next_chunk(JsonChunkReader &r) {
    JsonEventQueue &q = r.queue;
    std::unique_lock<std::mutex> lock(q.mutex);
    if (r.held) {
        r.held = false;
        // A chunk is given back only when the next one is asked for, so `data` stays valid until
        // then. The worker is woken at the same half-empty mark that it waits for.
        q.released = ++r.number;
        if (q.published - q.released <= JsonEventQueue::kChunks / 2) q.worker_wake.notify_one();
    }
    q.consumer_wake.wait(lock, [&] { return q.published > r.number || q.done; });
    // Chunks still waiting come before `done`: with 3 published and `number` at 2, the third is
    // delivered even if the worker has finished, and only the call after it returns false.
    if (q.published <= r.number) return false;
    const size_t slot = r.number % JsonEventQueue::kChunks;
    r.held = true;
    r.data = q.ring.get() + slot * JsonEventQueue::kChunk;
    r.size = q.used[slot];
    r.pos = 0;
    return true;
}

// Does not wait, so it belongs after json_queue_next_chunk has returned false, when the result is
// complete.
JsonReadResult json_queue_result(JsonEventQueue &q) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.input = nullptr;
    if (q.thrown) std::rethrow_exception(q.thrown);
    return q.result;
}

void json_queue_stop(JsonEventQueue &q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.stop = true;
    q.worker_wake.notify_one();
    // Waiting for `done` ensures that the worker no longer touches the input when this returns.
    // Chunks handed over meanwhile also signal this condition, hence the predicate.
    q.consumer_wake.wait(lock, [&q] { return q.done; });
    q.input = nullptr;
}

namespace {

// Takes events until the one numbered `refuse`.
struct RefuseAt {
    uint64_t refuse;
    uint64_t event = 0;
    // Events count from 0: with `refuse` at 2, the first two are taken and the third is refused.
    bool next() { return event++ != refuse; }
    bool null() { return next(); }
    bool boolean(bool) { return next(); }
    bool integer(int64_t) { return next(); }
    bool unsigned_integer(uint64_t) { return next(); }
    bool number_float(std::string_view) { return next(); }
    bool string(std::string_view) { return next(); }
    bool key(std::string_view) { return next(); }
    bool start_object() { return next(); }
    bool end_object() { return next(); }
    bool start_array() { return next(); }
    bool end_array() { return next(); }
};

} // namespace

// Queued events carry no file offsets, so the document is parsed a second time up to the refused
// event to learn where it stands. 0 is also returned when the file cannot be duplicated or
// rewound.
uint64_t json_refusal_offset(const JsonFileInput &input, uint64_t event) {
    const int fd = dup(input.fd);
    if (fd < 0) return 0;
    // A duplicated descriptor shares its file offset with the original, so this rewinds `input.fd`
    // too.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    JsonFileInput again(fd);
    RefuseAt refuse{event};
    return json_read_events(again, refuse).offset;
}
