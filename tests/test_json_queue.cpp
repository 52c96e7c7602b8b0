// The JSON event queue (-p): a document parsed on the worker thread gives its consumer the same
// events, and ends with the same outcome, offset and message, as the reading on one thread, for
// documents whose events fill the ring many times over, texts longer than a chunk, malformed and
// unreadable files, and a consumer that refuses or throws anywhere.
#include "io/json_event_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Writes each event into `log`; refuses the event numbered `refuse` (from 0), or throws at
// the event numbered `fail`.
struct Recorder {
    std::string log;
    uint64_t events = 0;
    uint64_t refuse = UINT64_MAX;
    uint64_t fail = UINT64_MAX;

    bool take(const std::string &what) {
        if (events == fail) throw std::runtime_error("consumer failed");
        if (events++ == refuse) return false;
        log += what;
        log += '\n';
        return true;
    }
    bool null() { return take("null"); }
    bool boolean(bool b) { return take(b ? "true" : "false"); }
    bool integer(int64_t i) { return take("int " + std::to_string(i)); }
    bool unsigned_integer(uint64_t u) { return take("uint " + std::to_string(u)); }
    bool number_float(std::string_view t) { return take("float " + std::string(t)); }
    bool string(std::string_view t) { return take("string " + std::string(t)); }
    bool key(std::string_view t) { return take("key " + std::string(t)); }
    bool start_object() { return take("{"); }
    bool end_object() { return take("}"); }
    bool start_array() { return take("["); }
    bool end_array() { return take("]"); }
};

struct Reading {
    JsonReadResult result;
    Recorder recorder;
};

class JsonQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorkelin-json-queue-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        queue_.inline_up_to = 0; // every document through the worker
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path put(const std::string &text) {
        const fs::path p = dir_ / "doc.json";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }
    // Reads `path` with `recorder`, on the worker thread or on this one.
    Reading read(const fs::path &path, bool queued, Recorder recorder = {}) {
        Reading r{{}, recorder};
        JsonFileInput input(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        r.result = queued ? json_read_events_queued(queue_, input, r.recorder)
                          : json_read_events(input, r.recorder);
        return r;
    }
    // Reads `path` both ways with copies of `recorder`, and compares everything.
    void same_both_ways(const fs::path &path, const Recorder &recorder = {}) {
        const Reading one = read(path, false, recorder);
        const Reading two = read(path, true, recorder);
        EXPECT_EQ(two.result.outcome, one.result.outcome);
        EXPECT_EQ(two.result.offset, one.result.offset);
        EXPECT_EQ(two.result.message, one.result.message);
        EXPECT_EQ(two.result.error, one.result.error);
        EXPECT_EQ(two.recorder.events, one.recorder.events);
        EXPECT_TRUE(two.recorder.log == one.recorder.log); // (megabytes: no dump on a failure)
    }

    fs::path dir_;
    JsonEventQueue queue_;
};

// Many numbers, texts and keys: more events than the ring holds, several times over.
std::string numbers_and_texts(size_t n) {
    std::string s = "{\"list\":[";
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) s += ',';
        s += i % 4 == 0   ? std::to_string(i) + ".5"
             : i % 4 == 1 ? "-" + std::to_string(i)
             : i % 4 == 2 ? "{\"k" + std::to_string(i) + "\":[true,null]}"
                          : "\"t" + std::to_string(i) + "\"";
    }
    return s + "],\n\"end\":false}";
}

TEST_F(JsonQueue, SameEventsAndResultAsTheReadingOnOneThread) {
    const std::string big = numbers_and_texts(200000);
    const std::string chunk_text(JsonEventQueue::kChunk * 2 + 7, 'x');
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"every kind of event",
         "{\"a\":null,\"b\":[true,false,-5,18446744073709551615,9223372036854775807,1.5e3,"
         "1e999,\"t\\u00e9xt\\n\"],\"c\":{},\"d\":[]}"},
        {"events through the ring many times", big},
        {"a text and a key longer than the ring, between small events",
         "[1,\"" + chunk_text + chunk_text + "\",{\"" + chunk_text + "\":2},3]"},
        {"texts around the longest with a one-byte length",
         "[\"" + std::string(254, 'a') + "\",\"" + std::string(255, 'b') + "\",\"" +
             std::string(256, 'c') + "\"]"},
        {"a text exactly a chunk long", "[\"" + std::string(JsonEventQueue::kChunk, 'y') + "\"]"},
        {"a syntax error after many chunks", big.substr(0, big.size() - 10) + "]]"},
        {"a second value after many chunks", big + " {}"},
        {"the end of the file inside a text", "[1,2,\"" + chunk_text},
        {"an empty file", ""},
        {"nesting too deep", std::string(kJsonMaxDepth + 1, '[')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        same_both_ways(put(c.text));
    }
    // A file that cannot be read: a directory.
    SCOPED_TRACE("unreadable");
    const Reading unreadable = read(dir_, true);
    EXPECT_EQ(unreadable.result.outcome, JsonReadResult::Unreadable);
    EXPECT_EQ(unreadable.result.error, EISDIR);
}

// A refusal anywhere (the first event, one inside a long text's neighbourhood, deep in a document
// that has filled the ring many times, the last event) ends at the offset that the reading on one
// thread gives, which places the message's line; a parse error later in the document does not
// count.
TEST_F(JsonQueue, RefusalsEndWhereTheyEndOnOneThread) {
    const std::string chunk_text(JsonEventQueue::kChunk + 100, 'z');
    const std::string small = "{\"a\":[1,-2,3.5,\"four\",null,true],\n\"" + chunk_text +
                              "\":{\"b\":\n[\n]}, \"c\":\"" + chunk_text + "\"}";
    const Reading all = read(put(small), false);
    ASSERT_EQ(all.result.outcome, JsonReadResult::Whole);
    for (uint64_t k = 0; k < all.recorder.events; ++k) {
        SCOPED_TRACE("event " + std::to_string(k));
        Recorder refuse;
        refuse.refuse = k;
        same_both_ways(put(small), refuse);
    }
    const std::string big = numbers_and_texts(200000);
    const fs::path broken = put(big.substr(0, big.size() - 10) + "]]");
    for (const uint64_t k : {uint64_t{0}, uint64_t{70000}, uint64_t{390000}, uint64_t{449998}}) {
        SCOPED_TRACE("event " + std::to_string(k) + " of the long document");
        Recorder refuse;
        refuse.refuse = k;
        same_both_ways(broken, refuse);
        EXPECT_EQ(read(broken, true, refuse).result.outcome, JsonReadResult::Refused);
    }
}

// A consumer that throws leaves the worker stopped and the queue ready for the next document.
TEST_F(JsonQueue, ConsumerThatThrowsLeavesTheQueueReady) {
    const fs::path big = put(numbers_and_texts(200000));
    for (const uint64_t k : {uint64_t{0}, uint64_t{5}, uint64_t{300000}}) {
        SCOPED_TRACE("event " + std::to_string(k));
        Recorder fail;
        fail.fail = k;
        EXPECT_THROW(read(big, true, fail), std::runtime_error);
        same_both_ways(big);
    }
}

} // namespace
