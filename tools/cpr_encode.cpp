// The .cpr encoder: the shortest list of literal and pattern records for a picture.
#include "tools/cpr_encode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace cgatools {
namespace {

// Turns the visible bytes of a screen image into the cheapest chain of records among those it
// considers. cpr_encode puts the bytes in column order, measures how far repeats run from each
// position, then works from the end to the start to find the lowest cost of each tail. A last pass
// follows the stored choices from position 0 and writes the records, so the costs used in the
// search must equal the bytes written there.
constexpr int lines = 200, columns = 80, total = lines * columns;
constexpr int max_pattern = 15;
constexpr size_t max_short = 31, max_count1 = 255, max_count2 = 65535;

enum class Kind : uint8_t { none, literal, pattern };
// A literal covers n positions of the sequence, a pattern n * m.
struct Choice {
    Kind kind = Kind::none;
    uint8_t m = 0;  // pattern length
    uint32_t n = 0; // literal bytes, or pattern repeats
};

// Low byte first: 300 is written as 0x2C, 0x01.
void put_count(std::vector<uint8_t>& out, size_t n, bool two) {
    out.push_back(uint8_t(n));
    if (two) out.push_back(uint8_t(n >> 8));
}

} // namespace

std::vector<uint8_t> cpr_encode(const std::vector<uint8_t>& image) {
    // The bytes in output order.
    std::vector<uint8_t> seq(total);
    for (int k = 0; k < total; ++k) {
        int line = k % lines, column = k / lines;
        size_t off = size_t(line / 2) * columns + (line % 2 ? 0x2000 : 0) + size_t(column);
        seq[size_t(k)] = off < image.size() ? image[off] : 0;
    }
    // same[m][i]: how many bytes from i on equal the byte m places further on.
    std::vector<std::array<uint32_t, max_pattern + 1>> same(total + 1);
    // Runs backwards because each entry extends the one after it; the extra entry at total stays 0
    // and ends the runs.
    for (int i = total - 1; i >= 0; --i)
        for (int m = 1; m <= max_pattern; ++m)
            same[size_t(i)][size_t(m)] = i + m < total && seq[size_t(i)] == seq[size_t(i + m)]
                                             ? same[size_t(i) + 1][size_t(m)] + 1
                                             : 0;
    // best[i]: fewest bytes that encode seq[i..]; choice[i]: the first record of that encoding.
    constexpr uint32_t infinite = std::numeric_limits<uint32_t>::max() / 2;
    // Half the maximum, so that adding a record's cost to it cannot wrap round.
    std::vector<uint32_t> best(total + 1, infinite);
    std::vector<Choice> choice(total + 1);
    best[total] = 0;
    for (int i = total - 1; i >= 0; --i) {
        size_t left = size_t(total - i);
        auto consider = [&](uint32_t cost, Choice c, size_t covered) {
            uint32_t sum = cost + best[size_t(i) + covered];
            // On a tie the record considered first stays, so literals win over patterns of equal
            // cost.
            if (sum < best[size_t(i)]) {
                best[size_t(i)] = sum;
                choice[size_t(i)] = c;
            }
        };
        for (size_t n = 1; n <= std::min(left, max_count1); ++n)
            consider(uint32_t(n + (n <= max_short ? 1 : 2)), {Kind::literal, 0, uint32_t(n)}, n);
        // Saves bytes on data that does not repeat: 300 bytes cost 303 this way, but 304 as
        // literals of 255 and 45.
        if (left > max_count1) // one long literal: only to the end, the rest is chained
            consider(uint32_t(std::min(left, max_count2) + 3),
                     {Kind::literal, 0, uint32_t(std::min(left, max_count2))},
                     std::min(left, max_count2));
        for (int m = 1; m <= max_pattern && size_t(m) <= left; ++m) {
            // The pattern's own m bytes plus the matches after them. With m = 2 and 7 matches the
            // span is 9, giving 4 repeats and one byte left for the next record.
            size_t span = size_t(m) + same[size_t(i)][size_t(m)];
            size_t r = std::min(span / size_t(m), max_count2);
            if (r < 2) continue;
            consider(uint32_t(m + (r <= max_count1 ? 2 : 3)),
                     {Kind::pattern, uint8_t(m), uint32_t(r)}, r * size_t(m));
            // Stopping at 255 repeats saves a count byte, so it is weighed against the cost of
            // what it leaves over.
            if (r > max_count1)
                consider(uint32_t(m + 2), {Kind::pattern, uint8_t(m), uint32_t(max_count1)},
                         max_count1 * size_t(m));
        }
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < size_t(total);) {
        // The kind is never none here, since a one-byte literal is possible at every position.
        const Choice& c = choice[i];
        if (c.kind == Kind::literal) {
            if (c.n <= max_short) {
                out.push_back(uint8_t(0xC0 | c.n));
            } else {
                out.push_back(c.n <= max_count1 ? 0x40 : 0x60);
                put_count(out, c.n, c.n > max_count1);
            }
            out.insert(out.end(), seq.begin() + std::ptrdiff_t(i),
                       seq.begin() + std::ptrdiff_t(i + c.n));
            i += c.n;
        } else {
            // The low bits hold the pattern length. Two bytes repeated 300 times become 0xA2,
            // 0x2C, 0x01 and the two bytes, five for 600.
            out.push_back(uint8_t((c.n <= max_count1 ? 0x80 : 0xA0) | c.m));
            put_count(out, c.n, c.n > max_count1);
            out.insert(out.end(), seq.begin() + std::ptrdiff_t(i),
                       seq.begin() + std::ptrdiff_t(i + c.m));
            i += size_t(c.n) * c.m;
        }
    }
    return out;
}

} // namespace cgatools
