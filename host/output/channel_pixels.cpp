/*
 * Turns a band's float planes into interleaved 8- or 16-bit PNG samples for a material's channels,
 * normals in either green convention, and the named packings. is_channel_output decides which
 * outputs come here, and png_channels sets the samples per pixel. write_channel_png_band chooses
 * the sample width and band_samples fills each pixel by kind, using source_value and quantise for
 * normals and packings. planes_for works out which render planes those outputs need.
 */
#include "output/channel_pixels.h"

#include "output/pixels.h"

namespace texhost {

namespace {

// An empty packing name means "normal_height".
const Packing &packing_of(const OutputSpec &spec)
{
    return find_packing(spec.packing.empty() ? "normal_height" : spec.packing, "");
}

// A channel's value at pixel i as written: [0, 1], before quantisation;
// `srgb` says whether it is a colour to encode.
double source_value(Source s, const Rendering &r, size_t i, NormalGreen green, bool &srgb)
{
    srgb = false;
    switch (s) {
    // Normal components in [-1, 1] are mapped to [0, 1]: -1 gives 0 and 0 gives 0.5.
    case Source::normal_x: return (r.normal[i * 3] + 1.0) * 0.5;
    case Source::normal_y:
        // DirectX green negates Y. For example, y = 0.6 gives 0.8 with OpenGL and 0.2 with
        // DirectX.
        return ((green == NormalGreen::directx ? -r.normal[i * 3 + 1] : r.normal[i * 3 + 1]) + 1.0) * 0.5;
    case Source::normal_z: return (r.normal[i * 3 + 2] + 1.0) * 0.5;
    case Source::albedo_r:
    case Source::albedo_g:
    case Source::albedo_b:
        srgb = true;
        // The component is the offset from albedo_r, which relies on albedo_r, albedo_g and
        // albedo_b being consecutive in Source.
        return r.albedo[i * 4 + ((int)s - (int)Source::albedo_r)];
    // Alpha stays linear: srgb is left false.
    case Source::albedo_a: return r.albedo[i * 4 + 3];
    case Source::value: return r.value[i];
    case Source::height: return r.heightmap[i];
    case Source::roughness: return r.roughness[i];
    // Smoothness is the complement of roughness, so roughness 0.3 gives 0.7.
    case Source::smoothness: return 1.0 - r.roughness[i];
    case Source::one: return 1.0;
    case Source::zero: return 0.0;
    }
    return 0.0;
}

// The sample type's size chooses 8 or 16 bits, and srgb chooses the colour curve over the plain
// scale.
template <typename T> T quantise(double v, bool srgb)
{
    if (sizeof(T) == 1)
        return (T)(srgb ? srgb_8bit(v) : to_8bit(v));
    return (T)(srgb ? srgb_16bit(v) : to_16bit(v));
}

// The samples of one band: `sources` per pixel, each from its channel.
template <typename T>
std::vector<T> band_samples(const OutputSpec &spec, const Composed &c, const Rendering &r)
{
    // Samples are interleaved, with channels values per pixel, row after row.
    const size_t n = (size_t)r.width * r.height;
    const int channels = png_channels(spec);
    std::vector<T> px(n * channels);
    // The layer is looked up only for masks; other kinds ignore it.
    const int layer = spec.kind == OutputKind::mask ? mask_layer(c, spec) : 0;
    for (size_t i = 0; i < n; i++) {
        T *out = &px[i * channels];
        switch (spec.kind) {
        case OutputKind::albedo:
            // k < 3 sRGB-encodes R, G and B and leaves alpha linear.
            for (int k = 0; k < 4; k++)
                out[k] = quantise<T>(r.albedo[i * 4 + k], k < 3);
            break;
        case OutputKind::lit:
            for (int k = 0; k < 3; k++)
                out[k] = quantise<T>(r.lit[i * 3 + k], true);
            break;
        case OutputKind::height: out[0] = quantise<T>(r.heightmap[i], false); break;
        case OutputKind::roughness: out[0] = quantise<T>(r.roughness[i], false); break;
        case OutputKind::mask:
            out[0] = quantise<T>(r.mask[i * (size_t)r.mask_layers + (size_t)layer], false);
            break;
        default: {
            // A plain normal is treated as a three-source packing, so it shares the green handling
            // in source_value.
            const Packing &p = spec.kind == OutputKind::normal
                                   ? Packing{"normal", 3, {Source::normal_x, Source::normal_y, Source::normal_z}, ""}
                                   : packing_of(spec);
            for (int k = 0; k < channels; k++) {
                bool srgb;
                const double v = source_value(p.sources[k], r, i, spec.green, srgb);
                out[k] = quantise<T>(v, srgb);
            }
        }
        }
    }
    return px;
}

// Only the first p.channels sources are searched.
bool has(const Packing &p, Source s)
{
    for (int k = 0; k < p.channels; k++)
        if (p.sources[k] == s)
            return true;
    return false;
}

} // namespace

int png_channels(const OutputSpec &spec)
{
    switch (spec.kind) {
    case OutputKind::intensity:
    case OutputKind::height:
    case OutputKind::roughness:
    case OutputKind::mask: return 1;
    case OutputKind::normal:
    case OutputKind::lit: return 3;
    case OutputKind::albedo: return 4;
    // A packing's sample count is whatever its definition gives.
    case OutputKind::packed: return packing_of(spec).channels;
    }
    return 1;
}

// Intensity always uses the generic writers. The default covers albedo, lit and roughness, which
// are always written here.
bool is_channel_output(const OutputSpec &spec, const Composed &c)
{
    switch (spec.kind) {
    case OutputKind::intensity: return false;
    // The terrain's height is the ground's (output/pixels.h); on the plane a material's.
    case OutputKind::height: return c.view.shape != Shape::terrain;
    // One texture's mask is its intensity (output/pixels.h); a material's, a layer's cover.
    case OutputKind::mask: return c.material && c.material->from_recipe;
    // Only OpenGL-green normals use the generic normal-map writer.
    case OutputKind::normal: return spec.green != NormalGreen::opengl;
    // For example, "normal_height" with DirectX green, or any other packing name, is written here.
    case OutputKind::packed:
        return !(spec.packing.empty() || spec.packing == "normal_height") ||
               spec.green != NormalGreen::opengl;
    default: return true;
    }
}

// Any bit depth other than 16 gives 8-bit samples.
void write_channel_png_band(PngWriter &png, const OutputSpec &spec, const Composed &c,
                            const Rendering &band)
{
    if (spec.bits == 16)
        png.write_rows(band_samples<uint16_t>(spec, c, band).data(), band.height);
    else
        png.write_rows(band_samples<uint8_t>(spec, c, band).data(), band.height);
}

// A negative layer lookup is clamped to 0, and with no material the layer is 0.
int mask_layer(const Composed &c, const OutputSpec &spec)
{
    return c.material ? std::max(0, c.material->layer(spec.layer)) : 0;
}

// Flags are only ever set, never cleared, so repeated outputs are harmless. Intensity asks for the
// bump plane only when some intensity output is OpenEXR.
MaterialPlanes planes_for(const Composed &c)
{
    MaterialPlanes p;
    for (const OutputSpec &o : c.outputs) {
        const bool exr = o.file_format() == FileFormat::exr;
        switch (o.kind) {
        case OutputKind::intensity: p.bump = p.bump || exr; break;
        case OutputKind::normal: p.normal = true; break;
        case OutputKind::albedo: p.albedo = true; break;
        case OutputKind::height:
            (c.view.shape == Shape::terrain ? p.heights : p.height) = true;
            break;
        case OutputKind::roughness: p.roughness = true; break;
        case OutputKind::mask: p.mask = true; break;
        case OutputKind::lit: p.lit = true; break;
        // A packing asks for the planes its sources read; smoothness needs roughness too.
        case OutputKind::packed: {
            const Packing &k = packing_of(o);
            p.normal = p.normal || has(k, Source::normal_x);
            p.albedo = p.albedo || has(k, Source::albedo_r);
            p.height = p.height || has(k, Source::height);
            p.roughness = p.roughness || has(k, Source::roughness) || has(k, Source::smoothness);
            break;
        }
        }
    }
    return p;
}

} // namespace texhost
