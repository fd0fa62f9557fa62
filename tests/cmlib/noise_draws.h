// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the noise tests: the C standard's example generator written as the
// standard writes it, and seeds that make the library's generator give chosen
// draws next.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vostrane::test {

// The example of rand and srand in the C standard, verbatim in its arithmetic
// (unsigned long: 64 bits on the ngspice host, 32 bits on the 32-bit one).
struct c_standard_rand {
    unsigned long next = 1;
    explicit c_standard_rand(unsigned seed) : next(seed) {}
    int operator()()
    {
        next = next * 1103515245 + 12345;
        return int((unsigned int)(next / 65536) % 32768);
    }
};

inline std::vector<int> c_standard_draws(unsigned seed, int count)
{
    c_standard_rand g(seed);
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(g());
    return out;
}

// A seed after which the generator's next draws are exactly `draws` (one or two
// values in 0 .. 32767): the state that yields the first draw is chosen and
// stepped back by the inverse of the multiplier; for a second draw the 17 state
// bits the first draw leaves free are searched.
inline std::optional<unsigned> seed_for(std::vector<int> draws)
{
    constexpr std::uint32_t a = 1103515245u, c = 12345u;
    std::uint32_t a_inv = 1;  // a * a_inv == 1 mod 2^32, by Newton's iteration
    for (int i = 0; i < 5; ++i) a_inv *= 2u - a * a_inv;
    for (std::uint32_t free = 0; free < (1u << 17); ++free) {
        const std::uint32_t state = (std::uint32_t(draws[0]) << 16) | (free & 0xffffu) | ((free >> 16) << 31);
        std::uint32_t s = state;
        bool ok = true;
        for (std::size_t k = 1; k < draws.size() && ok; ++k) {
            s = s * a + c;
            ok = int(s >> 16 & 0x7fffu) == draws[k];
        }
        if (ok) return (state - c) * a_inv;
    }
    return std::nullopt;
}

}  // namespace vostrane::test
