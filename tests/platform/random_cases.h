// Random cases for comparing the plug-ins of two platforms bit for bit: a
// parameter block with every value in its widget's range, a sub-type, a point
// and, for half of the cases, a footprint. wasm/check.mjs draws the very same
// cases in JavaScript, so every step is spelt out in integer and double
// operations that both languages evaluate alike; change both together.
//
// Each answer is written as 36 bytes, little-endian: the return value, then
// the 8 result floats (5 to 7 as the call left them).
#pragma once

#include "plugin_api.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace random_cases {

constexpr int max_slots = 32;

struct Case {
    int stype = 0;
    uint32_t cast[max_slots] = {};
    float texvec[3] = {0, 0, 0}, dxt[3] = {0, 0, 0}, dyt[3] = {0, 0, 0};
    bool has_footprint = false;
};

// mulberry32: 32-bit state, 32-bit output.
class Generator {
  public:
    explicit Generator(uint32_t seed) : state_(seed) {}

    uint32_t next_u32()
    {
        state_ += 0x6D2B79F5u;
        uint32_t t = state_;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        return t ^ (t >> 14);
    }
    // A double in [0, 1) with 24 random bits (exact in both languages).
    double unit() { return (double)(next_u32() >> 8) * (1.0 / 16777216.0); }
    uint32_t below(uint32_t n) { return next_u32() % n; }

    // A float in [-scale, scale), one of the given scales picked at random.
    float signed_value(const double *scales)
    {
        const double s = scales[below(3)];
        return (float)((unit() * 2.0 - 1.0) * s);
    }

    void next(const PluginInfo &info, Case &c)
    {
        c.stype = (int)below(info.stypes > 0 ? (uint32_t)info.stypes : 1u);
        for (int i = 0; i < info.nvars && i < max_slots; i++) {
            const VarStruct &v = info.varstr[i];
            uint32_t slot = 0;
            if (v.type == VT_FLOAT_NUMBER) {
                const float f = (float)((double)v.min + unit() * ((double)v.max - (double)v.min));
                std::memcpy(&slot, &f, 4);
            } else if (v.type != VT_LABEL) {
                const int lo = (int)v.min, hi = (int)v.max;
                slot = (uint32_t)(lo + (int)below((uint32_t)(hi - lo + 1)));
            }
            c.cast[i] = slot;
        }
        static const double point_scales[3] = {0.5, 5.0, 50.0};
        static const double footprint_scales[3] = {0.001, 0.05, 0.5};
        for (float &p : c.texvec)
            p = signed_value(point_scales);
        c.has_footprint = (next_u32() & 1u) != 0;
        if (c.has_footprint) {
            for (float &d : c.dxt)
                d = signed_value(footprint_scales);
            for (float &d : c.dyt)
                d = signed_value(footprint_scales);
        }
    }

  private:
    uint32_t state_;
};

inline void write_answer(std::FILE *out, int32_t ret, const float *result8)
{
    unsigned char bytes[36];
    uint32_t words[9];
    words[0] = (uint32_t)ret;
    std::memcpy(words + 1, result8, 32);
    for (int w = 0; w < 9; w++)
        for (int b = 0; b < 4; b++)
            bytes[4 * w + b] = (unsigned char)(words[w] >> (8 * b));
    std::fwrite(bytes, 1, sizeof bytes, out);
}

} // namespace random_cases
