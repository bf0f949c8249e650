// How often the C library's sin, cos and acos differ from the correctly
// rounded ones (kit/rounded_math.cpp, checked against MPFR by kit_tests),
// on arguments formed as the plug-ins form them, and how often that changes
// the float a plug-in stores. Built for each platform by
// tools/libm-measure.sh, which compares the platforms with
// tools/libm_compare.py.
//
//   libm_compare CALLS OUT_DIR
//   libm_compare near-boundaries COUNT
//   libm_compare every-float-acos
//
// Prints one line per use; writes OUT_DIR/<use>.bin with a 20-byte record
// (uint32 index, then the bits of the library's and of the correctly rounded
// double, little-endian) for every call where the two differ.
//
// A last-bit change of the double reaches the stored float only when the
// value lies within about a double ulp of a float rounding boundary, some
// 2^-29 of random arguments, so random calls cannot show it. near-boundaries
// takes COUNT arguments per use whose result lies next to such a boundary
// (the inverse function, correctly rounded, at a float midpoint) and counts
// the stored floats that differ; every-float-acos tries acos on every float
// in [-1, 1], all the terrain can pass it.
#include "rounded_math.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// mulberry32, so that every platform draws the same arguments.
struct Random {
    uint32_t state;
    uint32_t next()
    {
        state += 0x6D2B79F5u;
        uint32_t t = state;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        return t ^ (t >> 14);
    }
    // A float in [lo, hi), from 24 random bits.
    float uniform(float lo, float hi)
    {
        return (float)(lo + (double)(next() >> 8) * (1.0 / 16777216.0) * ((double)hi - lo));
    }
};

// One use of a function in a plug-in: how the argument is formed and what
// the plug-in stores from the result.
struct Use {
    const char *name;
    double (*library)(double);
    double (*rounded)(double, RoundingStage &);
    double (*argument)(Random &);
    float (*stored)(double);
};

double lib_sin(double x) { return std::sin(x); }
double lib_cos(double x) { return std::cos(x); }
double lib_acos(double x) { return std::acos(x); }
double kit_sin(double x, RoundingStage &s) { return cr_sin(x, s); }
double kit_cos(double x, RoundingStage &s) { return cr_cos(x, s); }
double kit_acos(double x, RoundingStage &s) { return cr_acos(x, s); }

const Use uses[] = {
    // Bricks, "Curved" bevel: r = (1 - sm) + (d - sw) sm / bw with d in the
    // bevel zone [sw, sw + bw); stores (float)sin(r * 1.57).
    {"bricks_sin", lib_sin, kit_sin,
     [](Random &g) {
         const float sm = g.uniform(0.0f, 1.0f), bw = g.uniform(0.01f, 0.5f);
         const float sw = g.uniform(0.0f, 0.2f), d = (float)(sw + (double)g.uniform(0.0f, 1.0f) * bw);
         const double r = (1.0 - sm) + ((double)d - sw) * sm / bw;
         return r * 1.57;
     },
     [](double v) { return (float)v; }},
    // Marble veins: tt a float in [0, 1]; stores (float)(cos(tt * 3.1415926) * 0.5 + 0.5).
    {"marble_cos", lib_cos, kit_cos,
     [](Random &g) { return g.uniform(0.0f, 1.0f) * 3.1415926; },
     [](double v) { return (float)(v * 0.5 + 0.5); }},
    // Wood shoulder: w ("Sharpness") in [0, 1), tt in (0, 1 - w]; stores
    // (float)((1 + cos(tt * 3.1415926 / (1 - w))) * 0.5).
    {"wood_cos", lib_cos, kit_cos,
     [](Random &g) {
         const float w = g.uniform(0.0f, 0.999f);
         const float tt = g.uniform(0.0f, (float)(1.0 - w));
         return tt * 3.1415926 * (1.0 / (1.0 - w));
     },
     [](double v) { return (float)((1.0 + v) * 0.5); }},
    // Marble terrain: the z of a unit normal, uniform in [-1, 1]; stores (float)acos(nz).
    {"terrain_acos", lib_acos, kit_acos,
     [](Random &g) { return (double)g.uniform(-1.0f, 1.0f); },
     [](double v) { return (float)v; }},
};

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

float bits_float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The midpoint between the float f and the next one up, exact in double.
double float_midpoint(float f)
{
    return ((double)f + (double)std::nextafter(f, 2.0f)) * 0.5;
}

int near_boundaries(long count)
{
    // For each use: the argument whose function value is (nearly) the
    // double `target`, with the boundary of the stored float there.
    struct Crafted {
        const char *name;
        double (*library)(double);
        double (*rounded)(double);
        float (*stored)(double);
        float lo, hi;                        // stored floats to try
        double (*target)(double midpoint);   // the function value at the boundary
        double (*argument)(double value);    // its inverse
    };
    const Crafted crafted[] = {
        {"bricks_sin", lib_sin, [](double x) { return cr_sin(x); }, [](double v) { return (float)v; },
         0.01f, 0.99f, [](double m) { return m; },
         [](double v) { return 1.5707963267948966 - cr_acos(v); }},
        {"marble_cos", lib_cos, [](double x) { return cr_cos(x); },
         [](double v) { return (float)(v * 0.5 + 0.5); }, 0.01f, 0.99f,
         [](double m) { return 2.0 * m - 1.0; }, [](double v) { return cr_acos(v); }},
        {"wood_cos", lib_cos, [](double x) { return cr_cos(x); },
         [](double v) { return (float)((1.0 + v) * 0.5); }, 0.01f, 0.99f,
         [](double m) { return 2.0 * m - 1.0; }, [](double v) { return cr_acos(v); }},
    };
    for (const Crafted &c : crafted) {
        Random g{7u};
        long doubles = 0, floats = 0;
        float example = 0.0f;
        double example_x = 0.0;
        for (long i = 0; i < count; i++) {
            const double x = c.argument(c.target(float_midpoint(g.uniform(c.lo, c.hi))));
            const double lib = c.library(x), exact = c.rounded(x);
            if (bits(lib) == bits(exact))
                continue;
            doubles++;
            const float a = c.stored(lib), b = c.stored(exact);
            if (std::memcmp(&a, &b, 4) != 0 && floats++ == 0) {
                example = a;
                example_x = x;
            }
        }
        std::printf("%s near float boundaries: calls %ld library_differs %ld stored_float_differs %ld",
                    c.name, count, doubles, floats);
        if (floats)
            std::printf(" (e.g. x = %a: the library's value stores %a, the correctly rounded %a)",
                        example_x, example, c.stored(c.rounded(example_x)));
        std::printf("\n");
    }
    return 0;
}

int every_float_acos()
{
    long calls = 0, doubles = 0, floats = 0;
    for (uint32_t sign = 0; sign < 2; sign++)
        for (uint32_t b = 0; b <= 0x3f800000u; b++) {
            const double x = bits_float(b | (sign << 31));
            const double lib = std::acos(x), exact = cr_acos(x);
            calls++;
            if (bits(lib) == bits(exact))
                continue;
            doubles++;
            const float a = (float)lib, e = (float)exact;
            if (std::memcmp(&a, &e, 4) != 0 && floats++ < 5)
                std::printf("acos(%a): the library's value stores %a, the correctly rounded %a\n",
                            x, a, e);
        }
    std::printf("terrain_acos every float in [-1, 1]: calls %ld library_differs %ld "
                "stored_float_differs %ld\n",
                calls, doubles, floats);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "near-boundaries") == 0)
        return near_boundaries(std::atol(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "every-float-acos") == 0)
        return every_float_acos();
    if (argc != 3) {
        std::fprintf(stderr, "usage: libm_compare CALLS OUT_DIR\n");
        return 2;
    }
    const long calls = std::atol(argv[1]);
    for (const Use &u : uses) {
        const std::string path = std::string(argv[2]) + "/" + u.name + ".bin";
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        Random g{20250613u};
        long doubles = 0, floats = 0, accurate = 0, undecided = 0;
        uint64_t digest = 1469598103934665603ull; // FNV-1a of the correctly rounded results
        for (long i = 0; i < calls; i++) {
            const double x = u.argument(g);
            const double lib = u.library(x);
            RoundingStage stage;
            const double exact = u.rounded(x, stage);
            accurate += stage == RoundingStage::accurate;
            undecided += stage == RoundingStage::undecided;
            digest = (digest ^ bits(exact)) * 1099511628211ull;
            if (bits(lib) == bits(exact))
                continue;
            doubles++;
            const float a = u.stored(lib), b = u.stored(exact);
            floats += std::memcmp(&a, &b, 4) != 0;
            unsigned char rec[20];
            const uint64_t lb = bits(lib), eb = bits(exact);
            for (int k = 0; k < 4; k++)
                rec[k] = (unsigned char)((uint32_t)i >> (8 * k));
            for (int k = 0; k < 8; k++) {
                rec[4 + k] = (unsigned char)(lb >> (8 * k));
                rec[12 + k] = (unsigned char)(eb >> (8 * k));
            }
            std::fwrite(rec, 1, sizeof rec, out);
        }
        std::fclose(out);
        std::printf("%s calls %ld library_differs %ld stored_float_differs %ld accurate_stage %ld "
                    "undecided %ld digest %016llx\n",
                    u.name, calls, doubles, floats, accurate, undecided,
                    (unsigned long long)digest);
    }
    return 0;
}
