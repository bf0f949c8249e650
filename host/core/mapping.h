// Texture mapping: where a texture sits in texture space. The point the
// plug-in gets is q = offset + R (scale * p): the surface point p scaled per
// axis, rotated (about x, then y, then z, in degrees) and moved. The
// footprint vectors are scaled and rotated alike; the bump vector the
// plug-in returns, a gradient over q, is carried back to p (S R^T b).
// The identity mapping leaves every vector as it is, bit for bit.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace texhost {

struct Mapping {
    double offset[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double rotate[3] = {0, 0, 0};  // degrees about x, y and z

    bool identity() const;
    bool operator==(const Mapping &o) const;
};

// The mapping prepared for many points: its matrix once.
class MappingTransform {
public:
    explicit MappingTransform(const Mapping &m);
    bool identity() const { return identity_; }
    // The mapped point, rounded to float as the plug-in takes it.
    void point(const float p[3], float out[3]) const;
    // A footprint vector: scaled and rotated, not moved.
    void vector(const float v[3], float out[3]) const;
    // A gradient over the mapped space carried back to the surface's.
    void gradient(const float g[3], float out[3]) const;

private:
    bool identity_;
    double m_[3][3];   // R S
    double offset_[3];
};

// Reads "mapping": {"offset": [x, y, z], "scale": s or [x, y, z],
// "rotate": degrees about z, or [x, y, z]}; throws HostError naming `field`.
Mapping mapping_from_json(const nlohmann::ordered_json &v, const std::string &field);
// The fields that differ from the identity.
nlohmann::ordered_json mapping_to_json(const Mapping &m);

} // namespace texhost
