/*
 * Turns a Mapping's offset, per-axis scale and three rotation angles into one prepared 3x3 matrix
 * plus offset, and reads and writes mappings as JSON. MappingTransform builds R = Rz·Ry·Rx from
 * the angles and folds the scale into its columns. It then applies that matrix to points (with the
 * offset), to footprint vectors (without it), and by its transpose to gradients. mapping_from_json
 * checks each field through vector3 and rejects unknown keys; mapping_to_json writes only the
 * fields that differ from the defaults, so a default Mapping becomes an empty object.
 */
#include "core/mapping.h"

#include "core/loader.h"

#include <cmath>

namespace texhost {

namespace {

using Json = nlohmann::ordered_json;

// Sine and cosine of an angle in degrees; whole quarter turns are exact, so
// that a rotation by 90 degrees moves a point to exactly the rotated point.
void sin_cos(double degrees, double &s, double &c)
{
    // fmod keeps the sign of degrees, so -90 stays -90 and is lifted to 270 below; the table then
    // gives s = -1, c = 0.
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    // Exact comparison only catches whole quarter turns; 90.0000001 falls through to std::sin and
    // std::cos.
    if (turn == 0 || turn == 90 || turn == 180 || turn == 270) {
        const int q = (int)(turn / 90);
        const double sines[4] = {0, 1, 0, -1}, cosines[4] = {1, 0, -1, 0};
        s = sines[q];
        c = cosines[q];
        return;
    }
    // Uses the unreduced degrees; sine and cosine are periodic, so this differs from using turn
    // only by rounding.
    const double r = degrees * (3.141592653589793 / 180.0);
    s = std::sin(r);
    c = std::cos(r);
}

// out = a·b; out must be a separate array from a and b, because entries are written while both
// inputs are still being read.
void multiply(const double a[3][3], const double b[3][3], double out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// one_for_all allows a single number to fill all three axes (a scale of 2 gives [2, 2, 2]);
// otherwise exactly three numbers are required.
void vector3(const Json &v, const std::string &field, double out[3], bool one_for_all)
{
    if (one_for_all && v.is_number()) {
        out[0] = out[1] = out[2] = v.get<double>();
    } else if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() &&
               v[2].is_number()) {
        for (size_t k = 0; k < 3; k++)
            out[k] = v[k].get<double>();
    } else {
        throw HostError(field + ": needs [x, y, z]" + (one_for_all ? " or one number" : ""));
    }
    // Checked after filling, so a non-finite value from either form is rejected before it can
    // reach the matrix.
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(out[k]))
            throw HostError(field + ": needs finite numbers");
}

} // namespace

// Angles are compared modulo 360, so rotate 360 or -720 still counts as identity; offset and scale
// must be exactly 0 and 1.
bool Mapping::identity() const
{
    for (int k = 0; k < 3; k++)
        if (offset[k] != 0 || scale[k] != 1 || std::fmod(rotate[k], 360.0) != 0)
            return false;
    return true;
}

// Compares the raw angles, unlike identity(), so rotations of 0 and 360 are unequal here although
// both are identities.
bool Mapping::operator==(const Mapping &o) const
{
    for (int k = 0; k < 3; k++)
        if (offset[k] != o.offset[k] || scale[k] != o.scale[k] || rotate[k] != o.rotate[k])
            return false;
    return true;
}

// identity_ comes from the Mapping rather than the matrix, so callers can skip the transform and
// keep vectors bit for bit.
MappingTransform::MappingTransform(const Mapping &m) : identity_(m.identity())
{
    double s[3], c[3];
    for (int k = 0; k < 3; k++)
        sin_cos(m.rotate[k], s[k], c[k]);
    const double rx[3][3] = {{1, 0, 0}, {0, c[0], -s[0]}, {0, s[0], c[0]}};
    const double ry[3][3] = {{c[1], 0, s[1]}, {0, 1, 0}, {-s[1], 0, c[1]}};
    const double rz[3][3] = {{c[2], -s[2], 0}, {s[2], c[2], 0}, {0, 0, 1}};
    double ryx[3][3], r[3][3];
    // r = Rz·(Ry·Rx): on a column vector the x rotation acts first, then y, then z.
    multiply(ry, rx, ryx);
    multiply(rz, ryx, r);
    // Scaling column j by scale[j] gives m_ = R·S, so scale acts before rotation: scale [2, 1, 1]
    // with 90 degrees about z maps (1, 0, 0) to (0, 2, 0).
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            m_[i][j] = r[i][j] * m.scale[j];
        offset_[i] = m.offset[i];
    }
}

// Sums in double and rounds to float only once, at the end.
void MappingTransform::point(const float p[3], float out[3]) const
{
    for (int i = 0; i < 3; i++)
        out[i] = (float)(offset_[i] + (m_[i][0] * p[0] + m_[i][1] * p[1] + m_[i][2] * p[2]));
}

void MappingTransform::vector(const float v[3], float out[3]) const
{
    for (int i = 0; i < 3; i++)
        out[i] = (float)(m_[i][0] * v[0] + m_[i][1] * v[1] + m_[i][2] * v[2]);
}

// Reads m_ by column, which multiplies by the transpose S·R^T; for a pure rotation this undoes
// what vector() does.
void MappingTransform::gradient(const float g[3], float out[3]) const
{
    // (R S)^T g: the chain rule for q = offset + R S p.
    for (int j = 0; j < 3; j++)
        out[j] = (float)(m_[0][j] * g[0] + m_[1][j] * g[1] + m_[2][j] * g[2]);
}

// Every key is optional and may come in any order; keys left out keep the Mapping defaults.
Mapping mapping_from_json(const Json &v, const std::string &field)
{
    if (!v.is_object())
        throw HostError(field + ": needs {\"offset\", \"scale\", \"rotate\"}");
    Mapping m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string f = field + "." + it.key();
        if (it.key() == "offset") {
            // Offset has no single-number form, so "offset": 1 is an error, unlike "scale": 1.
            vector3(it.value(), f, m.offset, false);
        } else if (it.key() == "scale") {
            vector3(it.value(), f, m.scale, true);
        } else if (it.key() == "rotate") {
            if (it.value().is_number()) // the common case: a turn in the plane of the image
                vector3(Json::array({0, 0, it.value()}), f, m.rotate, false);
            else
                vector3(it.value(), f, m.rotate, false);
        } else {
            // Any other key throws, so a misspelt field is never silently ignored.
            throw HostError(f + ": unknown field");
        }
    }
    return m;
}

// Angles are written as stored, not reduced modulo 360, so rotate 360 is written although
// identity() treats it as none.
Json mapping_to_json(const Mapping &m)
{
    Json j = Json::object();
    auto list = [](const double v[3]) { return Json::array({v[0], v[1], v[2]}); };
    if (m.offset[0] != 0 || m.offset[1] != 0 || m.offset[2] != 0)
        j["offset"] = list(m.offset);
    if (m.scale[0] != 1 || m.scale[1] != 1 || m.scale[2] != 1)
        j["scale"] = list(m.scale);
    if (m.rotate[0] != 0 || m.rotate[1] != 0 || m.rotate[2] != 0)
        j["rotate"] = list(m.rotate);
    return j;
}

} // namespace texhost
