/*
 * Writes one material channel (albedo, lit colour, height, roughness or one mask layer) as 32-bit
 * float OpenEXR, band by band. places_of names the file's channels and gives their offset inside a
 * pixel, and plane_of chooses the band's interleaved plane and its stride. The two must agree,
 * because write_rows points each channel's slice at plane + offset with that stride. Calls go
 * constructor (header), then write_rows for each band top to bottom, then finish.
 */
#include "output/channel_exr.h"

#include "output/channel_pixels.h"
#include "output/exr.h"
#include "output/exr_stream.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

#include <vector>

namespace texhost {

namespace {

// The file's channels: their names, and where each is in the band.
struct ChannelPlace {
    const char *name;
    int component;
};

// A mask writes only the chosen layer, as Y. Height, roughness and any other kind write component
// 0 as Y.
std::vector<ChannelPlace> places_of(const OutputSpec &spec, int mask_layer)
{
    switch (spec.kind) {
    case OutputKind::albedo: return {{"R", 0}, {"G", 1}, {"B", 2}, {"A", 3}};
    case OutputKind::lit: return {{"R", 0}, {"G", 1}, {"B", 2}};
    case OutputKind::mask: return {{"Y", mask_layer}};
    default: return {{"Y", 0}};
    }
}

// stride returns floats per pixel. For example, a mask with 3 layers gives stride 3, and layer 2's
// Y slice starts at plane.data() + 2.
const std::vector<float> &plane_of(const OutputSpec &spec, const Rendering &band, int &stride)
{
    switch (spec.kind) {
    case OutputKind::albedo: stride = 4; return band.albedo;
    case OutputKind::lit: stride = 3; return band.lit;
    case OutputKind::mask: stride = band.mask_layers; return band.mask;
    case OutputKind::roughness: stride = 1; return band.roughness;
    default: stride = 1; return band.heightmap;
    }
}

} // namespace

// stream is declared before file, so it is destroyed after the OutputFile that writes through it.
struct ChannelExrWriter::State {
    explicit State(FILE *f) : stream(f) {}
    FileStream stream;
    std::unique_ptr<Imf::OutputFile> file;
    OutputSpec spec;
    std::vector<ChannelPlace> places;
    int width = 0;
};

ChannelExrWriter::ChannelExrWriter(FILE *file, const Composed &c, const OutputSpec &spec,
                                   const std::string &recipe)
    : state_(new State(file))
{
    state_->spec = spec;
    state_->width = c.view.width;
    state_->places = places_of(spec, mask_layer(c, spec));
    Imf::Header h(c.view.width, c.view.height);
    h.compression() = spec.compression == ExrCompression::piz   ? Imf::PIZ_COMPRESSION
                      : spec.compression == ExrCompression::zip ? Imf::ZIP_COMPRESSION
                                                                : Imf::NO_COMPRESSION;
    // Increasing Y means bands must be written from the top row down.
    h.lineOrder() = Imf::INCREASING_Y;
    for (const ChannelPlace &p : state_->places)
        h.channels().insert(p.name, Imf::Channel(Imf::FLOAT));
    h.insert("software", Imf::StringAttribute(std::string("texhost ") + texhost_version));
    if (!recipe.empty())
        h.insert("recipe", Imf::StringAttribute(recipe));
    h.insert("channel", Imf::StringAttribute(kind_name(spec.kind)));
    // Only the colour kinds record chromaticities; scalar channels carry none.
    if (spec.kind == OutputKind::albedo || spec.kind == OutputKind::lit)
        Imf::addChromaticities(h, Imf::Chromaticities()); // Rec. 709 primaries, D65: sRGB's
    // A tileable render is marked periodic, so readers can wrap at the edges.
    if (c.options.tileable)
        Imf::addWrapmodes(h, "periodic");
    // EXR_CALL turns library exceptions into HostError, naming the system error when the stream
    // recorded one.
    EXR_CALL(state_, state_->file.reset(new Imf::OutputFile(state_->stream, h)));
}

ChannelExrWriter::~ChannelExrWriter() = default;

void ChannelExrWriter::write_rows(const Rendering &band, int first_row)
{
    int stride = 1;
    const std::vector<float> &plane = plane_of(state_->spec, band, stride);
    const size_t w = (size_t)state_->width;
    // The size must be exact. For example, width 512, 16 rows and albedo stride 4 give 512 × 16 ×
    // 4 = 32768 floats.
    if (band.width != state_->width || stride < 1 || plane.size() != w * band.height * stride)
        throw HostError("internal: the band does not fit the image");
    // The origin makes row first_row of the image map to the start of this band's plane.
    const Imath::V2i origin(0, first_row);
    Imf::FrameBuffer fb;
    for (const ChannelPlace &p : state_->places)
        fb.insert(p.name, Imf::Slice::Make(Imf::FLOAT, plane.data() + p.component, origin, band.width,
                                           band.height, stride * sizeof(float),
                                           stride * w * sizeof(float)));
    // writePixels advances the file's own row counter, so the bands must be given in order and
    // first_row must match the rows already written.
    EXR_CALL(state_, state_->file->setFrameBuffer(fb); state_->file->writePixels(band.height));
}

void ChannelExrWriter::finish()
{
    // Destroying the OutputFile completes the file. Write errors during that step show up only in
    // stream.error, hence the check afterwards.
    EXR_CALL(state_, state_->file.reset());
    if (state_->stream.error)
        throw HostError(std::strerror(state_->stream.error));
}

} // namespace texhost
