/*
 * Joins a tile's border strips and blends whole images, plane by plane, using per-component
 * statistics. seam_statistics samples every component of every plane into a ChannelDistribution.
 * join_strips then either copies the extra strip past a minimum-cost path, with one path from the
 * intensity shared by all planes, or blends each pixel with a weight from join_weight through
 * blend_value. blend_images does the same blend with one weight for every pixel. Statistics are
 * indexed by plane position, so they must come from renderings with the same planes, in the same
 * order, as those joined, and blended normals are rescaled to unit length.
 */
#include "core/seamless_join.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace texhost {

namespace {

// Points into a Rendering's own plane vector, so it stays valid only while that Rendering lives
// and the vector is not reallocated.
struct PlaneRef {
    std::vector<float> *data;
    int components;
    bool unit; // the normal map: unit vectors
};

// Planes come in for_each_plane order; the normal plane is recognised by the address of r.normal.
std::vector<PlaneRef> planes_of(Rendering &r)
{
    std::vector<PlaneRef> out;
    r.for_each_plane([&](std::vector<float> &p, int n) { out.push_back({&p, n, &p == &r.normal}); });
    return out;
}

// Takes the sample by value and sorts it, so a moved-in vector is consumed; an empty sample gives
// an all-zero distribution with no values.
ChannelDistribution distribution_of(std::vector<float> sample)
{
    ChannelDistribution d;
    if (sample.empty())
        return d;
    std::sort(sample.begin(), sample.end());
    const double n = (double)sample.size();
    double sum = 0;
    // Each run of equal values gets its mid-rank. For example, {1, 2, 2, 3} gives n = 4 and ranks
    // 0.125, 0.5 and 0.875. Ranks therefore stay strictly inside (0, 1), so normal_quantile never
    // sees 0 or 1.
    for (size_t i = 0; i < sample.size();) {
        size_t j = i;
        while (j < sample.size() && sample[j] == sample[i])
            j++;
        d.values.push_back(sample[i]);
        d.ranks.push_back((i + (j - i) * 0.5) / n);
        sum += (double)sample[i] * (double)(j - i);
        i = j;
    }
    d.mean = sum / n;
    d.low = sample.front();
    d.high = sample.back();
    return d;
}

// Linear interpolation in a table of ascending xs and ys, held at its ends.
template <class X, class Y> double interpolate(const std::vector<X> &xs, const std::vector<Y> &ys, double x)
{
    if (x <= xs.front())
        return ys.front();
    if (x >= xs.back())
        return ys.back();
    size_t j = std::upper_bound(xs.begin(), xs.end(), x) - xs.begin(); // xs[j-1] <= x < xs[j]
    double f = (x - xs[j - 1]) / ((double)xs[j] - xs[j - 1]);
    return ys[j - 1] + f * ((double)ys[j] - ys[j - 1]);
}

} // namespace

double normal_cdf(double g) { return 0.5 * std::erfc(-g / std::sqrt(2.0)); }

double normal_quantile(double p)
{
    // A rational first guess, then one Halley step on the distribution function.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    // Zero, negative and NaN probabilities all give negative infinity, because a NaN fails p > 0.
    if (!(p > 0))
        return -std::numeric_limits<double>::infinity();
    if (!(p < 1))
        return std::numeric_limits<double>::infinity();
    const double tail = 0.02425;
    double x;
    // The tails use the rational form in sqrt(-2 log p) on the nearer tail. The upper tail is
    // computed from 1 - p and negated.
    if (p < tail || p > 1 - tail) {
        double q = std::sqrt(-2 * std::log(p < tail ? p : 1 - p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        if (p > tail)
            x = -x;
    } else {
        double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // u is the error divided by the normal density at x, and the last line is the Halley
    // correction built from it.
    double e = normal_cdf(x) - p;
    double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

double ChannelDistribution::to_gaussian(double x) const
{
    // With one distinct value or none there is no distribution to place x in, so every value maps
    // to the mean deviate 0.
    if (values.size() < 2)
        return 0;
    return normal_quantile(interpolate(values, ranks, x));
}

double ChannelDistribution::from_gaussian(double g) const
{
    if (values.size() < 2)
        return values.empty() ? 0 : values[0];
    return interpolate(ranks, values, normal_cdf(g));
}

// Planes are collected by position across all samples, so every sample is expected to list the
// same planes.
SeamStatistics seam_statistics(std::vector<Rendering *> samples, size_t max_values)
{
    SeamStatistics stats;
    size_t pixels = 0;
    for (Rendering *r : samples)
        pixels += (size_t)r->width * r->height;
    // The stride is the ceiling of pixels over max_values. For example, two 512 x 512 samples with
    // max_values 65536 give stride 8, which is about 65536 values per component. The stride
    // restarts at pixel 0 of each sample.
    const size_t stride = std::max<size_t>(1, (pixels + max_values - 1) / std::max<size_t>(1, max_values));
    std::vector<std::vector<std::vector<float>>> values; // plane, component, sample
    for (Rendering *r : samples) {
        std::vector<PlaneRef> planes = planes_of(*r);
        values.resize(planes.size());
        for (size_t p = 0; p < planes.size(); p++) {
            const int n = planes[p].components;
            values[p].resize(n);
            const std::vector<float> &data = *planes[p].data;
            for (size_t i = 0; i * n < data.size(); i += stride)
                for (int k = 0; k < n; k++)
                    values[p][k].push_back(data[i * n + k]);
        }
    }
    for (auto &plane : values) {
        stats.planes.emplace_back();
        for (auto &component : plane)
            stats.planes.back().push_back(distribution_of(std::move(component)));
    }
    return stats;
}

// With band 4, position 0 (next to the interior) weighs 0.2 and position 3 (at the edge) weighs
// 0.8, so neither strip is ever taken whole.
double join_weight(int across, int band) { return (across + 1.0) / (band + 1.0); }

// error is laid out along-major, as error[a * band + q]. If no start reaches a finite end, the
// path stays at band - 1, so only the outermost position takes the extra strip.
std::vector<int> cut_path(const std::vector<double> &error, int along, int band, bool cyclic)
{
    std::vector<int> best_path(along, band - 1);
    if (along <= 0 || band <= 0)
        return best_path;
    // A closed path is found from a few fixed starts; an open one from all.
    std::vector<int> starts;
    // Example: band 8 gives 8 starts, 0 through 7; band 32 gives 16 starts, 1, 3, ..., 31.
    if (cyclic) {
        const int tries = std::min(band, 16);
        for (int i = 0; i < tries; i++)
            starts.push_back((int)((i + 0.5) * band / tries));
    } else {
        starts.push_back(-1);
    }
    const double inf = std::numeric_limits<double>::infinity();
    double best = inf;
    std::vector<double> cost((size_t)along * band);
    std::vector<signed char> from((size_t)along * band);
    for (int start : starts) {
        for (int q = 0; q < band; q++)
            cost[q] = start < 0 || q == start ? error[q] : inf;
        for (int a = 1; a < along; a++)
            for (int q = 0; q < band; q++) {
                // Straight on first, so that ties keep the path straight.
                const double *prev = &cost[(size_t)(a - 1) * band];
                int step = 0;
                double c = prev[q];
                if (q > 0 && prev[q - 1] < c)
                    c = prev[q - 1], step = -1;
                if (q + 1 < band && prev[q + 1] < c)
                    c = prev[q + 1], step = 1;
                cost[(size_t)a * band + q] = c + error[(size_t)a * band + q];
                from[(size_t)a * band + q] = (signed char)step;
            }
        const double *last = &cost[(size_t)(along - 1) * band];
        int end = -1;
        // A closed path must end within 1 of its start, so it meets itself across the tile's wrap.
        for (int q = 0; q < band; q++)
            if ((start < 0 || std::abs(q - start) <= 1) && (end < 0 || last[q] < last[end]))
                end = q;
        // Only a strictly lower total replaces the best path, so among equal costs the earliest
        // start is kept.
        if (end < 0 || !(last[end] < best))
            continue;
        best = last[end];
        // Walks back from the end, following each stored step to the previous position.
        for (int a = along - 1, q = end; a >= 0; a--) {
            best_path[a] = q;
            if (a > 0)
                q += from[(size_t)a * band + q];
        }
    }
    return best_path;
}

namespace {

// Pixel index of (across, along) in a strip.
struct StripIndex {
    int width;
    bool across_columns;
    size_t operator()(int across, int along) const
    {
        // width is the strip's own width in pixels. With across_columns, across is the column and
        // along is the row; otherwise across is the row and along is the column.
        return across_columns ? (size_t)along * width + across : (size_t)across * width + along;
    }
};

// The blend of x (weight s) and y (weight t) in the component's distribution.
float blend_value(const ChannelDistribution &d, SeamlessMethod method, double s, double t, double x,
                  double y)
{
    double v;
    if (method == SeamlessMethod::linear) {
        v = s * x + t * y;
    } else {
        // Dividing by the weights' norm keeps the spread of two independent deviations. At s = t =
        // 0.5, each one is scaled by about 0.707 instead of 0.5. The histogram method does this in
        // normal deviates and maps back; any method other than linear and histogram does it around
        // the mean.
        const double norm = std::sqrt(s * s + t * t);
        if (method == SeamlessMethod::histogram)
            v = d.from_gaussian((s * d.to_gaussian(x) + t * d.to_gaussian(y)) / norm);
        else
            v = d.mean + (s * (x - d.mean) + t * (y - d.mean)) / norm;
    }
    // Clamping to the sample's range keeps the rescaled blends from overshooting values the
    // texture produced.
    return (float)std::min<double>(std::max<double>(v, d.low), d.high);
}

void blend_plane(std::vector<float> &own, const std::vector<float> &extra, int n,
                 const std::vector<ChannelDistribution> &dist, SeamlessMethod method, int band,
                 int along, const StripIndex &at)
{
    // c runs from the interior side (c = 0) to the image edge, so the extra strip's weight t rises
    // towards the edge.
    for (int c = 0; c < band; c++) {
        const double t = join_weight(c, band);
        for (int a = 0; a < along; a++) {
            const size_t i = at(c, a) * n;
            for (int k = 0; k < n; k++)
                own[i + k] = blend_value(dist[k], method, 1 - t, t, own[i + k], extra[i + k]);
        }
    }
}

// The cost of cutting between positions c - 1 and c across the band, from
// the intensity alone (one path for every plane): the two strips' mismatch
// on both sides of the cut, divided by the steps there, so that a cut costs
// little where the strips agree or where it follows an edge of either.
// The steps are taken against their mean over the band, eps.
std::vector<double> cut_errors(const std::vector<float> &own, const std::vector<float> &extra,
                               int band, int along, const StripIndex &at)
{
    // eps is the mean absolute step between neighbouring across positions of the own strip. Its
    // floor of 1e-4 keeps a flat strip from dividing by zero.
    double eps = 0;
    for (int a = 0; a < along; a++)
        for (int c = 1; c < band; c++)
            eps += std::fabs((double)own[at(c, a)] - own[at(c - 1, a)]);
    eps = std::max(1e-4, eps / std::max(1, along * (band - 1)));
    std::vector<double> error((size_t)along * band);
    for (int a = 0; a < along; a++)
        for (int c = 0; c < band; c++) {
            // At c = 0 there is no earlier position, so the pixel is compared with itself: the
            // edge term is 0 and the mismatch doubles.
            const int b = c > 0 ? c - 1 : c;
            const double o = own[at(c, a)], e = extra[at(c, a)];
            const double ob = own[at(b, a)], eb = extra[at(b, a)];
            // Example: o = 0.5, e = 0.7, ob = 0.5, eb = 0.6 and eps = 0.05 give a mismatch of 0.3,
            // edges of 0.1, and an error of 0.3 / 0.15 = 2.
            const double mismatch = std::fabs(o - e) + std::fabs(ob - eb);
            const double edges = std::fabs(o - ob) + std::fabs(e - eb);
            error[(size_t)a * band + c] = mismatch / (eps + edges);
        }
    return error;
}

void unit_length(std::vector<float> &normals)
{
    for (size_t i = 0; i + 2 < normals.size(); i += 3) {
        double l = std::sqrt((double)normals[i] * normals[i] + (double)normals[i + 1] * normals[i + 1] +
                             (double)normals[i + 2] * normals[i + 2]);
        // Zero vectors are left as they are.
        if (l > 0)
            for (int k = 0; k < 3; k++)
                normals[i + k] = (float)(normals[i + k] / l);
    }
}

} // namespace

void join_strips(Rendering &own, Rendering &extra, bool across_columns, SeamlessMethod method,
                 const SeamStatistics &stats, bool cyclic)
{
    // The strip is the band, so its short side is the band width and its long side runs along the
    // edge.
    const int band = across_columns ? own.width : own.height;
    const int along = across_columns ? own.height : own.width;
    const StripIndex at{own.width, across_columns};
    std::vector<PlaneRef> mine = planes_of(own), theirs = planes_of(extra);
    if (method == SeamlessMethod::cut) {
        // The intensity plane is indexed without a component count, so it is read as one value per
        // pixel.
        std::vector<int> path = cut_path(cut_errors(own.value, extra.value, band, along, at), along,
                                         band, cyclic);
        // Whole pixels are copied from the extra strip, so normals stay unit length without
        // rescaling.
        for (size_t p = 0; p < mine.size(); p++) {
            const int n = mine[p].components;
            for (int a = 0; a < along; a++)
                for (int c = path[a]; c < band; c++)
                    std::copy_n(&(*theirs[p].data)[at(c, a) * n], n, &(*mine[p].data)[at(c, a) * n]);
        }
        return;
    }
    for (size_t p = 0; p < mine.size(); p++) {
        // stats.planes.at throws if the statistics hold fewer planes than this rendering.
        blend_plane(*mine[p].data, *theirs[p].data, mine[p].components, stats.planes.at(p), method,
                    band, along, at);
        // A weighted sum of unit normals is shorter than unit, so the normal plane is rescaled
        // after blending.
        if (mine[p].unit)
            unit_length(*mine[p].data);
    }
}

void blend_images(Rendering &own, Rendering &other, double t, SeamlessMethod method,
                  const SeamStatistics &stats)
{
    std::vector<PlaneRef> mine = planes_of(own), theirs = planes_of(other);
    for (size_t p = 0; p < mine.size(); p++) {
        std::vector<float> &a = *mine[p].data;
        const std::vector<float> &b = *theirs[p].data;
        const int n = mine[p].components;
        // The same weight t applies to every pixel; nothing depends on position.
        for (size_t i = 0; i < a.size(); i += n)
            for (int k = 0; k < n; k++)
                a[i + k] = blend_value(stats.planes.at(p)[k], method, 1 - t, t, a[i + k], b[i + k]);
        if (mine[p].unit)
            unit_length(a);
    }
}

} // namespace texhost
