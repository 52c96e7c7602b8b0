// Pictures written as PNG files on worker threads, one picture a job, while the extraction goes
// on: each picture is independent, and compressing it is most of what exporting a texture costs.
// At most a few pictures wait at a time, so that memory stays bounded by them.
#pragma once
#include "export/picture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PictureOutcome {
    uint32_t entry = 0;  // the index entry whose picture it is
    std::string file;    // the PNG's name in the directory
    std::string error;   // why it could not be written whole; empty when it was
    uint64_t pixels = 0; // the hash of its pixels, when asked for
};

class PictureWriter {
  public:
    // Writes into the directory `dirfd` on `workers` threads; with 0 every picture is written by
    // submit itself. With `hash_pixels` each outcome carries the hash of its picture's pixels.
    PictureWriter(int dirfd, unsigned workers, bool hash_pixels);
    ~PictureWriter();
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    // Hands a picture on; waits while the workers have enough to do.
    void submit(uint32_t entry, std::string file, texture::Picture picture);
    // Waits until every picture is written; their outcomes, in the order they were submitted.
    std::vector<PictureOutcome> finish();

  private:
    struct Job {
        size_t slot;
        texture::Picture picture;
    };
    void work();
    void write(Job &job);

    int dirfd_;
    bool hash_pixels_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> queue_;
    size_t queue_limit_ = 1;
    size_t busy_ = 0;
    bool stop_ = false;
    std::vector<PictureOutcome> outcomes_;
    std::vector<std::thread> threads_;
};

// The processors this process may run on.
unsigned processors_available();
