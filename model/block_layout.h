// One description of the arrays a workspace carves from an allocation: the
// same calls give the byte count (before anything is allocated, for the
// memory checks) and, once the block is there, every array's place in it.
#pragma once

#include <cstddef>
#include <cstdint>

template <class T, int Max>
struct block_layout {
    int32_t count = 0;
    int64_t size[Max] = {};
    T** target[Max] = {};

    // The next array: `elements` values of T, whose place goes to p.
    void add(T*& p, int64_t elements)
    {
        if (count == Max) return;  // past Max an array is left out: full() says whether all fit
        target[count] = &p;
        size[count] = elements;
        ++count;
    }
    // Max arrays added: each layout has exactly Max, which its tests check.
    bool full() const { return count == Max; }
    int64_t total() const
    {
        int64_t sum = 0;
        for (int32_t a = 0; a < count; ++a) sum += size[a];
        return sum;
    }
    std::size_t bytes() const { return static_cast<std::size_t>(total()) * sizeof(T); }
    // Points every target into block, in the order added.
    void place(T* block) const
    {
        for (int32_t a = 0; a < count; ++a) {
            *target[a] = block;
            block += size[a];
        }
    }
};
