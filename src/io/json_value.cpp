// A JSON document read into a value, and places in it found again.
#include "io/json_value.h"

#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <set>

namespace {

namespace bj = boost::json;

// Builds the value from the reading's events on Boost.JSON's value stack, which makes each array
// and object whole, at its end, from the values it was given.
class ValueBuilder {
  public:
    ValueBuilder(bj::storage_ptr sp, std::vector<uint64_t> &object_members)
        : object_members_(object_members) {
        stack_.reset(std::move(sp));
    }
    bj::value release() { return stack_.release(); }

    bool null() {
        return taken([&] { stack_.push_null(); });
    }
    bool boolean(bool b) {
        return taken([&] { stack_.push_bool(b); });
    }
    bool integer(int64_t i) {
        return taken([&] { stack_.push_int64(i); });
    }
    bool unsigned_integer(uint64_t u) {
        return taken([&] { stack_.push_uint64(u); });
    }
    // A fraction, an exponent or a number beyond 64 bits: no reader of these documents takes one,
    // so the kind is kept and not the number.
    bool number_float(std::string_view) {
        return taken([&] { stack_.push_double(0); });
    }
    bool string(std::string_view s) {
        return taken([&] { stack_.push_string(s); });
    }
    bool key(std::string_view k) {
        ++open_.back().count;
        stack_.push_key(k);
        return true;
    }
    bool start_object() {
        begin_value();
        open_.push_back({object_members_.size(), 0});
        object_members_.push_back(0);
        return true;
    }
    bool start_array() {
        begin_value();
        open_.push_back({kArray, 0});
        return true;
    }
    bool end_object() {
        const Open o = open_.back();
        open_.pop_back();
        object_members_[o.serial] = o.count;
        stack_.push_object(o.count);
        return true;
    }
    bool end_array() {
        stack_.push_array(open_.back().count);
        open_.pop_back();
        return true;
    }

  private:
    static constexpr size_t kArray = SIZE_MAX;
    struct Open {
        size_t serial;  // an object's place in object_members_, or kArray
        uint64_t count; // members or elements so far
    };
    bj::value_stack stack_;
    std::vector<Open> open_;
    std::vector<uint64_t> &object_members_;

    void begin_value() {
        if (!open_.empty() && open_.back().serial == kArray) ++open_.back().count;
    }
    template <class Push> bool taken(Push push) {
        begin_value();
        push();
        return true;
    }
};

// The ordinals of the values that a reading is in: each open array's or object's place in the one
// around it, and the members or elements begun in each.
class Ordinals {
  public:
    // The path of the value that begins now, before it is taken.
    void begin_value(std::vector<uint64_t> &value_path) {
        value_path = path_;
        if (!counts_.empty())
            value_path.push_back(objects_.back() ? counts_.back() - 1 : counts_.back()++);
    }
    // After begin_value, for an array or object.
    void open(const std::vector<uint64_t> &value_path, bool object) {
        path_ = value_path;
        counts_.push_back(0);
        objects_.push_back(object);
    }
    // The path of the member whose name is read now.
    void key(std::vector<uint64_t> &member_path) {
        member_path = path_;
        member_path.push_back(counts_.back()++);
    }
    void close() {
        counts_.pop_back();
        objects_.pop_back();
        if (!path_.empty()) path_.pop_back();
    }
    // The path of the innermost open array or object.
    const std::vector<uint64_t> &path() const { return path_; }

  private:
    std::vector<uint64_t> path_;
    std::vector<uint64_t> counts_;
    std::vector<bool> objects_;
};

// Stops the reading at one place.
class EventLocator {
  public:
    explicit EventLocator(const JsonEventPlace &place) : place_(place) {}

    bool null() { return value(false); }
    bool boolean(bool) { return value(false); }
    bool integer(int64_t) { return value(false); }
    bool unsigned_integer(uint64_t) { return value(false); }
    bool number_float(std::string_view) { return value(false); }
    bool string(std::string_view) { return value(false); }
    bool key(std::string_view) {
        at_.key(path_);
        return !(place_.kind == JsonEventPlace::Key && path_ == place_.path);
    }
    bool start_object() { return value(true, true); }
    bool start_array() { return value(true, false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

  private:
    const JsonEventPlace &place_;
    Ordinals at_;
    std::vector<uint64_t> path_;

    bool value(bool container, bool object = false) {
        at_.begin_value(path_);
        if (place_.kind == JsonEventPlace::Value && path_ == place_.path) return false;
        if (container) at_.open(path_, object);
        return true;
    }
    bool end() {
        if (place_.kind == JsonEventPlace::End && at_.path() == place_.path) return false;
        at_.close();
        return true;
    }
};

// Stops the reading at the first member name given twice in one object.
class RepeatFinder {
  public:
    explicit RepeatFinder(const std::vector<uint64_t> &object) : object_(object) {}
    JsonRepeatedMember found;

    bool null() { return value(false); }
    bool boolean(bool) { return value(false); }
    bool integer(int64_t) { return value(false); }
    bool unsigned_integer(uint64_t) { return value(false); }
    bool number_float(std::string_view) { return value(false); }
    bool string(std::string_view) { return value(false); }
    bool key(std::string_view k) {
        at_.key(path_);
        if (at_.path() != object_) return true;
        if (!names_.insert(std::string(k)).second) {
            found.name = k;
            return false;
        }
        found.before = k;
        return true;
    }
    bool start_object() { return value(true, true); }
    bool start_array() { return value(true, false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

  private:
    const std::vector<uint64_t> &object_;
    Ordinals at_;
    std::vector<uint64_t> path_;
    std::set<std::string> names_;

    bool value(bool container, bool object = false) {
        at_.begin_value(path_);
        if (container) at_.open(path_, object);
        return true;
    }
    bool end() {
        at_.close();
        return true;
    }
};

} // namespace

JsonValueRead json_read_value(JsonFileInput &input) {
    JsonValueRead r;
    ValueBuilder builder(bj::storage_ptr(r.storage.get()), r.object_members);
    r.read = json_read_events(input, builder);
    if (r.read.outcome == JsonReadResult::Whole) r.value = builder.release();
    return r;
}

uint64_t json_line_of(JsonFileInput &input, const JsonEventPlace &place) {
    EventLocator locator(place);
    const JsonReadResult r = json_read_events(input, locator);
    return json_place_at(input.fd, r.offset).line;
}

JsonRepeatedMember json_repeated_member(JsonFileInput &input, const std::vector<uint64_t> &path) {
    RepeatFinder finder(path);
    const JsonReadResult r = json_read_events(input, finder);
    finder.found.line = json_place_at(input.fd, r.offset).line;
    return finder.found;
}
