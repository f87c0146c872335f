#pragma once
// Gestalt pattern matching (Ratcliff–Obershelp) over two sequences, with no
// element treated as junk: the matching blocks, the edit operations that turn one
// sequence into the other, and the similarity ratio. Pure functions; any thread.
#include <cstddef>
#include <string>
#include <vector>

struct MatchBlock {
    size_t a = 0;     // start in the first sequence
    size_t b = 0;     // start in the second
    size_t size = 0;  // number of equal elements
};

struct EditOp {
    enum Kind { equal, replace, remove, insert };
    Kind kind = equal;
    size_t a_begin = 0, a_end = 0;  // range in the first sequence
    size_t b_begin = 0, b_end = 0;  // range in the second
};

// The longest common runs, found first over the whole sequences and then
// recursively left and right of each; in order of position, adjoining blocks
// merged, ended by an empty block at (a.size(), b.size()).
std::vector<MatchBlock> matching_blocks(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<MatchBlock> matching_blocks(const std::u32string& a, const std::u32string& b);

// The operations in order, each with its ranges; equal runs included.
std::vector<EditOp> edit_ops(const std::vector<std::string>& a, const std::vector<std::string>& b);

// 2 × (elements in matching blocks) ÷ (a.size() + b.size()); 1 when both are empty.
double similarity(const std::u32string& a, const std::u32string& b);
