// The arithmetic of a tile's join: two strips of the same size, the image's
// own border ("own") and the texture beyond the opposite edge ("extra"),
// made into one that starts as the own strip and ends as the extra one.
// Every per-pixel plane of a Rendering is joined alike; the normal map is
// made unit length again afterwards.
#pragma once

#include "core/render.h"

#include <vector>

namespace texhost {

// One component of one plane as a sample of values: its mean, its range
// and its distribution, for the blends that keep contrast.
struct ChannelDistribution {
    double mean = 0;
    float low = 0, high = 0;
    std::vector<float> values;   // the distinct sample values, ascending
    std::vector<double> ranks;   // their mid-ranks in (0, 1), ascending

    // The value's place in the distribution as a standard normal deviate,
    // through the piecewise linear distribution function of the sample.
    double to_gaussian(double x) const;
    // The inverse: the value at a standard normal deviate.
    double from_gaussian(double g) const;
};

// The distributions of every component of every plane, from sample pixels.
struct SeamStatistics {
    std::vector<std::vector<ChannelDistribution>> planes;
};
// At most about `max_values` values per component, taken at a fixed stride.
SeamStatistics seam_statistics(std::vector<Rendering *> samples, size_t max_values = 65536);

// The standard normal distribution function and its inverse.
double normal_cdf(double g);
double normal_quantile(double p);

// The weight of the extra strip at position `across` of a band `band` wide:
// (across + 1) / (band + 1), from nearly 0 next to the interior to nearly 1
// at the image's edge.
double join_weight(int across, int band);

// The minimum-error path through the band: for each position along it, the
// first position across that takes the extra strip. error(along, across) is
// the squared difference of the two strips; neighbouring positions differ
// by at most 1, and with `cyclic` the last by at most 1 from the first.
std::vector<int> cut_path(const std::vector<double> &error, int along, int band, bool cyclic);

// Joins `extra` into `own` (the same size). With across_columns the band
// runs across the columns (a join at the right edge, the path from top to
// bottom), otherwise across the rows (the bottom edge, the path from left to
// right, closed around the tile with `cyclic`).
void join_strips(Rendering &own, Rendering &extra, bool across_columns, SeamlessMethod method,
                 const SeamStatistics &stats, bool cyclic);

// Every pixel of `own` blended with the same pixel of `other` (the same
// size), `other` weighing t: how an animation's ends are joined.
void blend_images(Rendering &own, Rendering &other, double t, SeamlessMethod method,
                  const SeamStatistics &stats);

} // namespace texhost
