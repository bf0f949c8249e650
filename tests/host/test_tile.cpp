// Seamless tiles: the interior is the plain render bit for bit, every join
// continues across the wrap edges, the blends keep the texture's contrast
// and histogram, and the cut follows the least mismatch.
#include "core/frames.h"
#include "core/seamless.h"
#include "core/seamless_join.h"
#include "host_test_util.h"

#include <cmath>

using namespace texhost;
using namespace hosttest;

namespace {

// Holds one plug-in opened from its built file, a parameter block of its defaults, a square view
// of `size` and options with two threads and a normal map. plain() and tile() render that same
// block and view and differ only in the tileable settings, so a test can compare them pixel for
// pixel. A test may change `view` or `options` after construction and before rendering, and both
// calls see the change.
struct Tile {
    std::shared_ptr<Plugin> plugin;
    ParamBlock block;
    View view;
    RenderOptions options;
    explicit Tile(const std::string &name, int size)
        : plugin(Plugin::open(plugin_file(name))), block(plugin->defaults())
    {
        view.width = view.height = size;
        options.threads = 2;
        options.normal_map = true;
    }
    Rendering plain() const { return render(*plugin, block, view, options); }
    Rendering tile(SeamlessMethod method, int band) const
    {
        RenderOptions o = options;
        o.tileable = true;
        o.seamless_method = method;
        o.seamless_band = band;
        return render(*plugin, block, view, o);
    }
};

// Averages the absolute difference between each value and its right and lower neighbours, over
// every such pair. This is the step a pixel normally takes inside the image, which wrap_step is
// measured against.
double mean_step(const Rendering &r)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++) {
            const float v = r.value[(size_t)y * r.width + x];
            if (x + 1 < r.width)
                sum += std::fabs(v - r.value[(size_t)y * r.width + x + 1]), n++;
            if (y + 1 < r.height)
                sum += std::fabs(v - r.value[(size_t)(y + 1) * r.width + x]), n++;
        }
    return sum / n;
}

// The mean step from the last column to the first and the last row to the first.
double wrap_step(const Rendering &r)
{
    // There are h row pairs (last column against first) and w column pairs (last row against
    // first), so the sum is divided by w + h.
    double sum = 0;
    const int w = r.width, h = r.height;
    for (int y = 0; y < h; y++)
        sum += std::fabs(r.value[(size_t)y * w + w - 1] - r.value[(size_t)y * w]);
    for (int x = 0; x < w; x++)
        sum += std::fabs(r.value[(size_t)(h - 1) * w + x] - r.value[x]);
    return sum / (w + h);
}

// Population standard deviation of the size-by-size square whose top-left corner is at (x0, y0),
// taken from the sum and the sum of squares. The max with 0 stops rounding from producing a tiny
// negative variance and a NaN. The square must lie inside the image.
double deviation(const Rendering &r, int x0, int y0, int size)
{
    double s = 0, s2 = 0;
    for (int y = y0; y < y0 + size; y++)
        for (int x = x0; x < x0 + size; x++) {
            double v = r.value[(size_t)y * r.width + x];
            s += v;
            s2 += v * v;
        }
    const double n = (double)size * size;
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

// The largest gap between the two empirical distribution functions. The vectors come by value, so
// sorting leaves the caller's data alone.
double ks_distance(std::vector<float> a, std::vector<float> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double most = 0;
    size_t i = 0, j = 0;
    // At each distinct value x, both walks skip every entry equal to x before comparing, so ties
    // move together. For example, a = {0, 1} and b = {1, 2}: at x = 0, i = 1 and j = 0, gap 0.5;
    // at x = 1, i = 2 and j = 1, gap 0.5; the result is 0.5.
    while (i < a.size() && j < b.size()) {
        const float x = std::min(a[i], b[j]);
        while (i < a.size() && a[i] == x)
            i++;
        while (j < b.size() && b[j] == x)
            j++;
        most = std::max(most, std::fabs((double)i / a.size() - (double)j / b.size()));
    }
    return most;
}

// These joins are expected to touch only the border band. The linear blend changes the whole image
// and is tested on its own.
const SeamlessMethod joins[] = {SeamlessMethod::variance, SeamlessMethod::histogram, SeamlessMethod::cut};

} // namespace

TEST(Tile, InteriorIsThePlainRenderBitForBit)
{
    for (const char *name : {"harvoske", "vamorela"}) {
        REQUIRE_PLUGIN(name);
        Tile t(name, 40);
        // A 40-by-32 view rather than a square one, so a mix-up of width and height in the band
        // would show up.
        t.view.height = 32;
        // Turns on bump so the bump channel is compared as well.
        t.options.bump = true;
        const Rendering plain = t.plain();
        const int band = 6;
        for (SeamlessMethod m : joins) {
            SCOPED_TRACE(std::string(name) + " " + seamless_method_name(m));
            const Rendering tile = t.tile(m, band);
            int changed = 0;
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 40; x++) {
                    const size_t i = (size_t)y * 40 + x;
                    // The band is the right and bottom edges only: with band 6 that is columns 34
                    // to 39 or rows 26 to 31.
                    const bool border = x >= 40 - band || y >= 32 - band;
                    if (!border) {
                        // Bit patterns are compared, not float values, so even a zero whose sign
                        // differs counts as a change.
                        ASSERT_EQ(bits_of(tile.value[i]), bits_of(plain.value[i])) << x << "," << y;
                        for (int k = 0; k < 3; k++) {
                            ASSERT_EQ(bits_of(tile.normal[i * 3 + k]), bits_of(plain.normal[i * 3 + k]));
                            ASSERT_EQ(bits_of(tile.bump[i * 3 + k]), bits_of(plain.bump[i * 3 + k]));
                        }
                    } else {
                        changed += tile.value[i] != plain.value[i];
                    }
                }
            // Counting the changed border values shows the join actually altered the band rather
            // than passing the plain render through.
            EXPECT_GT(changed, 0) << "the border was joined";
        }
    }
}

TEST(Tile, EveryJoinContinuesAcrossTheWrapAndKeepsContrast)
{
    REQUIRE_PLUGIN("harvoske");
    Tile t("harvoske", 96);
    t.view.extent = 2;
    const Rendering plain = t.plain();
    // The plain render does not wrap: its edges are strangers.
    EXPECT_GT(wrap_step(plain), 3 * mean_step(plain));
    for (SeamlessMethod m : joins) {
        SCOPED_TRACE(seamless_method_name(m));
        const Rendering tile = t.tile(m, 12);
        EXPECT_LE(wrap_step(tile), 1.5 * mean_step(tile));
        // The centre untouched, the band about as lively as the plain image's.
        EXPECT_EQ(deviation(tile, 36, 36, 24), deviation(plain, 36, 36, 24));
        // This 12-by-12 square at column 84 lies inside the right band; it must keep at least
        // three quarters of the plain render's contrast.
        EXPECT_GE(deviation(tile, 84, 0, 12), 0.75 * deviation(plain, 84, 0, 12));
        // The normal map stays unit length through the joins.
        for (size_t i = 0; i < tile.normal.size(); i += 3) {
            const double l = std::sqrt((double)tile.normal[i] * tile.normal[i] +
                                       (double)tile.normal[i + 1] * tile.normal[i + 1] +
                                       (double)tile.normal[i + 2] * tile.normal[i + 2]);
            ASSERT_NEAR(l, 1.0, 1e-5);
        }
    }
    // The four-point blend halves a noise's contrast in the middle.
    const Rendering linear = t.tile(SeamlessMethod::linear, 0);
    EXPECT_LT(deviation(linear, 36, 36, 24), 0.8 * deviation(plain, 36, 36, 24));
}

TEST(Tile, HistogramBlendKeepsTheValueHistogram)
{
    REQUIRE_PLUGIN("harvoske");
    Tile t("harvoske", 128);
    const Rendering plain = t.plain(), tile = t.tile(SeamlessMethod::histogram, 16);
    EXPECT_LE(ks_distance(tile.value, plain.value), 0.05);
    const Rendering linear = t.tile(SeamlessMethod::linear, 0);
    // Shows that the 0.05 threshold is strict enough to catch a blend that changes the histogram.
    EXPECT_GT(ks_distance(linear.value, plain.value), 0.05) << "the check can tell a washed-out tile";
}

TEST(Tile, CutFollowsTheLeastMismatchAndClosesWhenAsked)
{
    // A band 5 wide, 8 long: no mismatch in column 3 only, except where
    // the cheap cells step to column 2 and back.
    const int band = 5, along = 8;
    // Error is laid out row by row along the seam: cell (a, column) is at a * band + column.
    std::vector<double> error(band * along, 1.0);
    const int cheap[along] = {3, 3, 2, 2, 3, 3, 3, 3};
    for (int a = 0; a < along; a++)
        error[a * band + cheap[a]] = 0;
    std::vector<int> path = cut_path(error, along, band, false);
    for (int a = 0; a < along; a++)
        EXPECT_EQ(path[a], cheap[a]) << a;
    // A closed path may not end two columns from where it starts.
    std::fill(error.begin(), error.end(), 1.0);
    for (int a = 0; a < along; a++)
        error[a * band + (a < along / 2 ? 0 : 4)] = 0;
    path = cut_path(error, along, band, true);
    EXPECT_LE(std::abs(path.back() - path.front()), 1);
    for (int a = 1; a < along; a++)
        EXPECT_LE(std::abs(path[a] - path[a - 1]), 1);
}

TEST(Tile, GaussianTransformsInvertEachOther)
{
    for (double p : {1e-6, 0.01, 0.2, 0.5, 0.77, 0.99, 1 - 1e-7})
        EXPECT_NEAR(normal_cdf(normal_quantile(p)), p, 1e-12 + 1e-9 * p);
    // The 97.5% point of the standard normal distribution.
    EXPECT_NEAR(normal_quantile(0.975), 1.959963984540054, 1e-12);
    Rendering r;
    r.width = 100;
    r.height = 1;
    for (int i = 0; i < 100; i++)
        r.value.push_back((float)((i * 37 % 100) / 99.0 * (i % 3 ? 1 : 0.5)));
    const SeamStatistics s = seam_statistics({&r});
    const ChannelDistribution &d = s.planes.at(0).at(0);
    for (float v : r.value)
        EXPECT_NEAR(d.from_gaussian(d.to_gaussian(v)), v, 1e-6);
    std::vector<float> sorted = r.value;
    std::sort(sorted.begin(), sorted.end());
    // With 100 values, sorted[50] sits at the median and sorted[5] near the 5th percentile, whose
    // normal score is about -1.64.
    EXPECT_NEAR(d.to_gaussian(sorted[50]), 0.0, 0.05); // the median sits in the middle
    EXPECT_LT(d.to_gaussian(sorted[5]), -1.5);
}

TEST(Tile, DefaultsAndLimits)
{
    EXPECT_EQ(default_seamless_method("harvoske"), SeamlessMethod::histogram);
    EXPECT_EQ(default_seamless_method("vamorela"), SeamlessMethod::cut);
    // The default band grows with the image: 64 for 1024 squared, 256 for 16384 by 8192, and never
    // below 1.
    EXPECT_EQ(default_seamless_band(1024, 1024), 64);
    EXPECT_EQ(default_seamless_band(16384, 8192), 256);
    EXPECT_EQ(default_seamless_band(3, 40), 1);
    REQUIRE_PLUGIN("harvoske");
    Tile t("harvoske", 20);
    // On a 20-pixel tile the cut method refuses a band of 11 but accepts 10, which is half the
    // side.
    EXPECT_THROW(t.tile(SeamlessMethod::cut, 11), HostError);
    EXPECT_NO_THROW(t.tile(SeamlessMethod::cut, 10));
}
