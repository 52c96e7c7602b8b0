// A JSON document read as a stream of events (-p): the file goes through Boost.JSON's parser in
// the input's 64 KiB buffers, so that a document of any size is read in one pass without being
// held. Strings, member names and numbers that the parser hands over in parts (split by a buffer's
// end, or by escapes) are put together first, so that the consumer sees each one whole:
//   null()  boolean(b)  integer(i)  unsigned_integer(u)  number_float(text)  string(text)
//   key(text)  start_object()  end_object()  start_array()  end_array()
// integer() is a number with a minus sign that fits int64_t, unsigned_integer() one without that
// fits uint64_t; every other number (a fraction, an exponent, or too large for 64 bits) is a
// number_float() with its text alone, which the consumer reads into the type it needs. Each
// returns false to stop the reading.
#pragma once
#include "io/json_input.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// How a reading ended.
struct JsonReadResult {
    enum Outcome {
        Whole,      // one value and nothing but whitespace after it, every event taken
        Refused,    // the consumer stopped it
        Malformed,  // not JSON: message says where and why
        Unreadable, // the file could not be read: error is the errno
    };
    Outcome outcome = Whole;
    uint64_t offset = 0; // the byte where the reading stopped
    std::string message; // Malformed: "parse error at line L, column C: what"
    int error = 0;
};

// Nesting deeper than this is refused as malformed: the parser descends into each array and
// object on the stack, and no tree of real assets comes near it.
inline constexpr size_t kJsonMaxDepth = 10000;

namespace json_events_detail {

template <class Consumer> struct Handler {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    explicit Handler(Consumer *c) : consumer(c) {}

    Consumer *consumer;
    std::string parts; // the parts of a string, key or number so far
    bool in_parts = false;
    bool refused = false;

    // The whole text, of which `last` is the final part.
    std::string_view whole(string_view last) {
        if (!in_parts) return {last.data(), last.size()};
        parts.append(last.data(), last.size());
        return parts;
    }
    bool part(string_view s) {
        if (!in_parts) parts.clear();
        in_parts = true;
        parts.append(s.data(), s.size());
        return true;
    }
    bool taken(bool ok, error_code &ec) {
        in_parts = false;
        if (!ok) {
            refused = true;
            ec = boost::json::error::exception; // the parser stops on any code; this one is ours
        }
        return ok;
    }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_array_begin(error_code &ec) { return taken(consumer->start_array(), ec); }
    bool on_array_end(std::size_t, error_code &ec) { return taken(consumer->end_array(), ec); }
    bool on_object_begin(error_code &ec) { return taken(consumer->start_object(), ec); }
    bool on_object_end(std::size_t, error_code &ec) { return taken(consumer->end_object(), ec); }
    bool on_string_part(string_view s, std::size_t, error_code &) { return part(s); }
    bool on_string(string_view s, std::size_t, error_code &ec) {
        return taken(consumer->string(whole(s)), ec);
    }
    bool on_key_part(string_view s, std::size_t, error_code &) { return part(s); }
    bool on_key(string_view s, std::size_t, error_code &ec) {
        return taken(consumer->key(whole(s)), ec);
    }
    bool on_number_part(string_view s, error_code &) { return part(s); }
    bool on_int64(int64_t i, string_view s, error_code &ec) {
        // The parser gives non-negative numbers up to INT64_MAX here too.
        const std::string_view text = whole(s);
        return taken(text[0] == '-' ? consumer->integer(i)
                                    : consumer->unsigned_integer(static_cast<uint64_t>(i)),
                     ec);
    }
    bool on_uint64(uint64_t u, string_view, error_code &ec) {
        return taken(consumer->unsigned_integer(u), ec);
    }
    // The parser's double is not used: the consumer reads the text into the type it needs.
    bool on_double(double, string_view s, error_code &ec) {
        return taken(consumer->number_float(whole(s)), ec);
    }
    bool on_bool(bool b, error_code &ec) { return taken(consumer->boolean(b), ec); }
    bool on_null(error_code &ec) { return taken(consumer->null(), ec); }
    // Comments are refused by the parse options before they get here.
    bool on_comment_part(string_view, error_code &) { return false; }
    bool on_comment(string_view, error_code &) { return false; }
};

} // namespace json_events_detail

// Reads the rest of `input` as one JSON document, handing its events to `consumer`.
template <class Consumer>
JsonReadResult json_read_events(JsonFileInput &input, Consumer &consumer) {
    boost::json::parse_options options; // strict JSON: no comments, no trailing commas, UTF-8
    options.max_depth = kJsonMaxDepth;
    boost::json::basic_parser<json_events_detail::Handler<Consumer>> parser(options, &consumer);
    JsonReadResult r;
    boost::json::error_code ec;
    auto stop = [&](uint64_t offset) {
        r.offset = offset;
        if (parser.handler().refused) {
            r.outcome = JsonReadResult::Refused;
        } else {
            r.outcome = JsonReadResult::Malformed;
            const JsonPlace at = json_place_at(input.fd, offset);
            r.message = "parse error at line " + std::to_string(at.line) + ", column " +
                        std::to_string(at.column) + ": " + ec.message();
        }
        return r;
    };
    for (; input.len > 0; input.fill()) {
        const char *data = reinterpret_cast<const char *>(input.buf + input.pos);
        const size_t size = input.len - input.pos;
        const size_t n = parser.write_some(true, data, size, ec);
        if (!ec && n < size) ec = boost::json::error::extra_data; // after the value, not space
        if (ec) return stop(input.consumed + input.pos + n);
        input.pos = input.len;
    }
    if (input.error != 0) {
        r.outcome = JsonReadResult::Unreadable;
        r.error = input.error;
        r.offset = input.offset();
        return r;
    }
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return stop(input.offset());
    r.offset = input.offset();
    return r;
}
