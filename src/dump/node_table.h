// A table of what a writer keeps per type info node, indexed by the node's serial and allocated a
// page at a time as nodes are met: a format table of a million nodes costs nothing here until its
// nodes are dumped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T> struct NodeTable {
    static constexpr size_t kPage = 1024;
    std::vector<std::unique_ptr<T[]>> pages;

    T &operator[](uint32_t serial) {
        const size_t page = serial / kPage;
        if (page >= pages.size()) pages.resize(page + 1);
        if (!pages[page]) pages[page] = std::make_unique<T[]>(kPage);
        return pages[page][serial % kPage];
    }
};
