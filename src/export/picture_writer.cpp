// Pictures written as PNG files on worker threads.
#include "export/picture_writer.h"

#include "export/pixel_hash.h"
#include "export/png_io.h"
#include "io/outfile.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <system_error>
#include <unistd.h>

// Turns submitted pictures into PNG files, on worker threads where there are any and inside submit
// otherwise. A picture passes from submit through queue_ to work, which calls write with the mutex
// released, so hashing and encoding run in parallel. That one mutex guards the queue, busy_, stop_
// and outcomes_. finish drains the queue, joins the threads and hands over the outcomes.
unsigned processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

PictureWriter::PictureWriter(int dirfd, unsigned workers, bool hash_pixels)
    : dirfd_(dirfd), hash_pixels_(hash_pixels) {
    queue_limit_ = workers == 0 ? 0 : workers;
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer threads, or none: submit then writes in place
        }
    }
}

PictureWriter::~PictureWriter() {
    finish();
}

void PictureWriter::write(Job &job) {
    PictureOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied, not referenced: a submit meanwhile may grow outcomes_ and move its elements.
        outcome = outcomes_[job.slot];
    }
    if (hash_pixels_) outcome.pixels = texture::pixel_hash(job.picture);
    const int fd = file_create(dirfd_, outcome.file.c_str());
    if (fd < 0) {
        outcome.error = std::strerror(errno);
    } else {
        const texture::Result<uint64_t> written = texture::write_png(fd, job.picture);
        if (!written.ok()) outcome.error = written.error;
        // A failed close counts too, but an earlier error is kept.
        if (close(fd) != 0 && outcome.error.empty()) outcome.error = std::strerror(errno);
    }
    job.picture = {};
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[job.slot] = std::move(outcome);
}

void PictureWriter::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || stop_; });
        // stop_ alone does not end a worker; pictures still queued are written first.
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the same lock as the pop, so finish cannot see an empty queue and no busy
        // worker while this picture is unwritten.
        ++busy_;
        done_.notify_all(); // room in the queue
        lock.unlock();
        write(job);
        lock.lock();
        --busy_;
        done_.notify_all();
    }
}

void PictureWriter::submit(uint32_t entry, std::string file, texture::Picture picture) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The slot fixes the outcome's place now, whichever worker ends first.
    const size_t slot = outcomes_.size();
    outcomes_.push_back({entry, std::move(file), {}, 0});
    Job job{slot, std::move(picture)};
    if (threads_.empty()) {
        lock.unlock();
        write(job);
        return;
    }
    // With 4 workers, 4 pictures may wait besides the 4 being written.
    done_.wait(lock, [&] { return queue_.size() < queue_limit_; });
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

std::vector<PictureOutcome> PictureWriter::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
        stop_ = true;
        wake_.notify_all();
    }
    // Joined without the mutex, which the workers need to wake and see stop_.
    for (std::thread &t : threads_)
        t.join();
    // With no threads left, a later submit writes in place.
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    return std::move(outcomes_);
}
