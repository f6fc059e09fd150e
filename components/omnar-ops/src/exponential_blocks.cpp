// The strongly connected blocks by Tarjan's depth-first search, without recursion (an order of
// thousands would overflow the stack): it closes a block once its first index finds no way back
// to an index still open, so the blocks close sinks first, and reversed they come in topological
// order. Every index scans its row once.
#include "exponential_blocks.hpp"

#include <algorithm>
#include <cstdint>

namespace omnar_ops::exponential {

namespace {

constexpr std::size_t UNSEEN = SIZE_MAX;

struct Search {
    std::span<const float> a;
    std::size_t n;
    std::vector<std::size_t> number, lowest;  // visit number, and the lowest one it reaches
    std::vector<bool> open;                   // on the stack of indices not yet in a block
    std::vector<std::size_t> stack;
    IndexBlocks closed;  // the blocks, sinks first
    std::size_t visits = 0;

    Search(std::span<const float> matrix, std::size_t order)
        : a(matrix), n(order), number(order, UNSEEN), lowest(order), open(order, false) {}

    void enter(std::size_t v) {
        number[v] = lowest[v] = visits++;
        stack.push_back(v);
        open[v] = true;
    }

    // The block whose first index is v: everything above it on the stack.
    void close(std::size_t v) {
        std::vector<std::size_t> block;
        std::size_t w;
        do {
            w = stack.back();
            stack.pop_back();
            open[w] = false;
            block.push_back(w);
        } while (w != v);
        std::ranges::sort(block);
        closed.push_back(std::move(block));
    }

    void from(std::size_t root) {
        struct Frame {
            std::size_t v, next;  // the index and the next column of its row to look at
        };
        std::vector<Frame> frames{{root, 0}};
        enter(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::size_t v = frame.v;
            std::size_t w = frame.next;
            while (w < n && (w == v || a[v * n + w] == 0.0f)) ++w;
            if (w < n) {
                frame.next = w + 1;
                if (number[w] == UNSEEN) {
                    enter(w);
                    frames.push_back({w, 0});
                } else if (open[w]) {
                    lowest[v] = std::min(lowest[v], number[w]);
                }
                continue;
            }
            frames.pop_back();
            if (lowest[v] == number[v]) close(v);
            if (!frames.empty())
                lowest[frames.back().v] = std::min(lowest[frames.back().v], lowest[v]);
        }
    }
};

}  // namespace

IndexBlocks strongly_connected_blocks(std::span<const float> a, std::size_t n) {
    Search search(a, n);
    for (std::size_t v = 0; v < n; ++v)
        if (search.number[v] == UNSEEN) search.from(v);
    std::ranges::reverse(search.closed);
    return std::move(search.closed);
}

// A search over the row and the column of each index reached.
IndexBlocks independent_blocks(std::span<const float> a, std::size_t n) {
    std::vector<std::size_t> block_of(n, UNSEEN);
    IndexBlocks blocks;
    for (std::size_t first = 0; first < n; ++first) {
        if (block_of[first] != UNSEEN) continue;
        std::vector<std::size_t> block{first};
        block_of[first] = blocks.size();
        for (std::size_t next = 0; next < block.size(); ++next) {
            const std::size_t i = block[next];
            for (std::size_t j = 0; j < n; ++j)
                if (block_of[j] == UNSEEN && (a[i * n + j] != 0.0f || a[j * n + i] != 0.0f)) {
                    block_of[j] = blocks.size();
                    block.push_back(j);
                }
        }
        std::ranges::sort(block);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace omnar_ops::exponential
