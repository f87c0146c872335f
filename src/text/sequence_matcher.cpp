/*
 * Finds the blocks two sequences share by taking the longest common run and then searching the
 * ranges left and right of it, and derives edit operations and a similarity ratio from those
 * blocks. Matcher indexes the positions of each element of b once, so longest() visits only the
 * places in b where the current element of a occurs. blocks() works from an explicit stack instead
 * of recursing, then sorts and merges the blocks and appends the empty end block that edit_ops
 * uses to emit a final gap.
 */
#include "text/sequence_matcher.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace {

template <class Seq>
class Matcher {
public:
    Matcher(const Seq& a, const Seq& b) : a_(a), b_(b) {
        // Positions are pushed in rising order, which lets longest() skip those below blo and stop
        // at the first one at or past bhi.
        for (size_t j = 0; j < b.size(); ++j) b2j_[b[j]].push_back(j);
    }

    // The longest run of equal elements in a[alo, ahi) and b[blo, bhi): the one
    // starting earliest in a, then earliest in b. Runs are tracked by the position
    // of their last element, so scanning a forwards keeps the earliest of equal
    // length.
    MatchBlock longest(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
        MatchBlock best{alo, blo, 0};
        std::unordered_map<size_t, size_t> run_ending_at, next;  // j → length of the run ending at b[j]
        for (size_t i = alo; i < ahi; ++i) {
            next.clear();
            auto found = b2j_.find(a_[i]);
            if (found != b2j_.end()) {
                for (size_t j : found->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    size_t k = 1;
                    if (j > 0) {
                        auto prev = run_ending_at.find(j - 1);
                        if (prev != run_ending_at.end()) k = prev->second + 1;
                    }
                    next[j] = k;
                    if (k > best.size) best = MatchBlock{i + 1 - k, j + 1 - k, k};
                }
            }
            // Only the previous row's runs are kept, so a run grows only when a[i-1] also matched
            // b[j-1].
            std::swap(run_ending_at, next);
        }
        return best;
    }

    std::vector<MatchBlock> blocks() const {
        std::vector<MatchBlock> found;
        std::vector<std::tuple<size_t, size_t, size_t, size_t>> todo{{0, a_.size(), 0, b_.size()}};
        while (!todo.empty()) {
            auto [alo, ahi, blo, bhi] = todo.back();
            todo.pop_back();
            MatchBlock m = longest(alo, ahi, blo, bhi);
            if (m.size == 0) continue;
            found.push_back(m);
            // A range that is empty on either side can hold no match, so it is not searched.
            if (alo < m.a && blo < m.b) todo.emplace_back(alo, m.a, blo, m.b);
            if (m.a + m.size < ahi && m.b + m.size < bhi) todo.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
        }
        std::sort(found.begin(), found.end(), [](const MatchBlock& x, const MatchBlock& y) {
            return std::tie(x.a, x.b) < std::tie(y.a, y.b);
        });
        std::vector<MatchBlock> merged;
        for (const MatchBlock& m : found) {
            // Separate searches can find adjoining runs, such as (0,0,2) and (2,2,1), which merge
            // here into (0,0,3).
            if (!merged.empty() && merged.back().a + merged.back().size == m.a &&
                merged.back().b + merged.back().size == m.b)
                merged.back().size += m.size;
            else
                merged.push_back(m);
        }
        merged.push_back(MatchBlock{a_.size(), b_.size(), 0});
        return merged;
    }

private:
    // Held by reference, so the sequences must outlive the Matcher; each matching_blocks call uses
    // it only within the call.
    const Seq& a_;
    const Seq& b_;
    std::unordered_map<typename Seq::value_type, std::vector<size_t>> b2j_;
};

}  // namespace

std::vector<MatchBlock> matching_blocks(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return Matcher<std::vector<std::string>>(a, b).blocks();
}

std::vector<MatchBlock> matching_blocks(const std::u32string& a, const std::u32string& b) {
    return Matcher<std::u32string>(a, b).blocks();
}

std::vector<EditOp> edit_ops(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<EditOp> ops;
    size_t i = 0, j = 0;
    for (const MatchBlock& m : matching_blocks(a, b)) {
        // a=[x,y], b=[y] gives blocks (1,0,1) and (2,1,0): a remove of a[0,1), then an equal
        // a[1,2)/b[0,1).
        if (i < m.a && j < m.b)
            ops.push_back({EditOp::replace, i, m.a, j, m.b});
        else if (i < m.a)
            ops.push_back({EditOp::remove, i, m.a, j, m.b});
        else if (j < m.b)
            ops.push_back({EditOp::insert, i, m.a, j, m.b});
        i = m.a + m.size;
        j = m.b + m.size;
        if (m.size > 0) ops.push_back({EditOp::equal, m.a, i, m.b, j});
    }
    return ops;
}

double similarity(const std::u32string& a, const std::u32string& b) {
    if (a.empty() && b.empty()) return 1.0;
    size_t matched = 0;
    for (const MatchBlock& m : matching_blocks(a, b)) matched += m.size;
    // "abc" and "abd" share 2 elements: 2×2÷6 ≈ 0.667.
    return 2.0 * static_cast<double>(matched) / static_cast<double>(a.size() + b.size());
}
