/*
 * Creates and feeds the files of a bake: each output spec becomes an Output subclass that owns a
 * PNG, OpenEXR or raw 16-bit writer, built on the AtomicFile stream that Output holds.
 * open_outputs picks the subclass by file format, and for OpenEXR by whether the output is a
 * material channel. Each Output then takes bands through write and is closed with complete. For
 * PNG, write_png_band either hands the band to the channel sample code or, for the plain
 * intensity, height, mask, normal and packed outputs, builds the rows itself.
 */
#include "output/bake_files.h"

#include "output/bake.h"
#include "output/channel_exr.h"
#include "output/channel_pixels.h"
#include "output/exr.h"
#include "output/heightmap.h"
#include "output/pixels.h"
#include "output/png.h"

#include <algorithm>
#include <cstring>

namespace texhost {

// A band's rows into a PNG output of `spec`.
void write_png_band(PngWriter &png, const OutputSpec &spec, const Composed &c, const Rendering &band)
{
    // Channel outputs are handled first, so the cases below see only what is_channel_output
    // rejects. For example, a normal map with DirectX green goes there, and an OpenGL one stays
    // here.
    if (is_channel_output(spec, c)) {
        write_channel_png_band(png, spec, c, band);
        return;
    }
    const View &view = c.view;
    // Any bit depth other than 16 takes the 8-bit path.
    const bool wide = spec.bits == 16;
    switch (spec.kind) {
    // Height only reaches here on a terrain and mask only when there is no recipe material; only
    // the 16-bit samples take the terrain's relief.
    case OutputKind::height:
    case OutputKind::mask:
        if (wide)
            png.write_rows(channel16_pixels(band, spec.kind, terrain_relief(view)).data(), band.height);
        else
            png.write_rows(channel8_pixels(band, spec.kind).data(), band.height);
        break;
    case OutputKind::intensity:
        if (wide)
            png.write_rows(gray16_pixels(band).data(), band.height);
        else
            png.write_rows(gray8_pixels(band).data(), band.height);
        break;
    // The normal map ignores spec.bits and always uses normal_map_pixels; only OpenGL-green
    // normals reach this case.
    case OutputKind::normal: png.write_rows(normal_map_pixels(band).data(), band.height); break;
    // Only the default packing ("normal_height" or none) with OpenGL green gets this far.
    case OutputKind::packed:
        if (wide)
            png.write_rows(packed16_pixels(band).data(), band.height);
        else
            png.write_rows(packed8_pixels(band).data(), band.height);
        break;
    // Albedo, lit and roughness are always channel outputs and are taken above, so reaching this
    // means a kind with no PNG path.
    default: throw HostError("internal: no PNG writer for this output");
    }
}

namespace {


// composed_ is a reference, so the Composed passed in must outlive this output. A writer that
// cannot be built has its error reported through file.fail.
class PngOutput : public Output {
public:
    PngOutput(const OutputSpec &spec, const Composed &c, const std::string &recipe)
        : Output(spec.path), spec_(spec), composed_(c)
    {
        try {
            png_.reset(new PngWriter(file.stream(), c.view.width, c.view.height, spec.bits,
                                     png_channels(spec), recipe));
        } catch (const HostError &e) {
            file.fail(e.what());
        }
    }
    // The row index is unused because PNG rows are appended in order, so bands must arrive top to
    // bottom.
    void write(const Rendering &band, int) override { write_png_band(*png_, spec_, composed_, band); }
    void complete() override { png_->finish(); }

private:
    OutputSpec spec_;
    const Composed &composed_;
    std::unique_ptr<PngWriter> png_;
};

// Unlike PNG, first_row is passed on, where it places the band's slice in the image.
class ChannelExrOutput : public Output {
public:
    ChannelExrOutput(const OutputSpec &spec, const Composed &c, const std::string &recipe)
        : Output(spec.path)
    {
        try {
            exr_.reset(new ChannelExrWriter(file.stream(), c, spec, recipe));
        } catch (const HostError &e) {
            file.fail(e.what());
        }
    }
    void write(const Rendering &band, int first_row) override { exr_->write_rows(band, first_row); }
    void complete() override { exr_->finish(); }

private:
    std::unique_ptr<ChannelExrWriter> exr_;
};

// The bump flag is passed for every EXR output, but ExrWriter keeps it only for the intensity
// kind.
class ExrOutput : public Output {
public:
    ExrOutput(const OutputSpec &spec, const Composed &composed, const std::string &recipe,
              bool bump)
        : Output(spec.path)
    {
        try {
            exr_.reset(new ExrWriter(file.stream(), composed, recipe, bump, spec.compression, spec.kind));
        } catch (const HostError &e) {
            file.fail(e.what());
        }
    }
    void write(const Rendering &band, int first_row) override { exr_->write_rows(band, first_row); }
    void complete() override { exr_->finish(); }

private:
    std::unique_ptr<ExrWriter> exr_;
};

// Raw little-endian 16-bit samples, rows top to bottom; no header, so no recipe.
class R16Output : public Output {
public:
    // Holds copies of the spec and view, so it keeps no reference to the Composed.
    R16Output(const OutputSpec &spec, const View &view) : Output(spec.path), spec_(spec), view_(view) {}
    void write(const Rendering &band, int) override
    {
        // These are the same samples as a 16-bit height or mask PNG, including the terrain's
        // relief.
        std::vector<uint16_t> px = channel16_pixels(band, spec_.kind, terrain_relief(view_));
        std::vector<uint8_t> bytes(px.size() * 2);
        // The low byte is written first whatever the host's byte order; for example 0x1234 is
        // written as 0x34 then 0x12.
        for (size_t i = 0; i < px.size(); i++) {
            bytes[2 * i] = (uint8_t)(px[i] & 0xff);
            bytes[2 * i + 1] = (uint8_t)(px[i] >> 8);
        }
        // The HostError thrown here is caught by Output::write_band, which reports it with the
        // file's name.
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
            throw HostError(std::strerror(errno ? errno : EIO));
    }
    // With no header or trailer, there is nothing to write at the end.
    void complete() override {}

private:
    OutputSpec spec_;
    View view_;
};

} // namespace

// Opens every output, in the recipe's order.
std::vector<std::unique_ptr<Output>> open_outputs(const Composed &c)
{
    std::vector<std::unique_ptr<Output>> outputs;
    // The bump setting is read once and shared by all EXR outputs.
    const bool bump = render_options_for(c).bump;
    for (size_t i = 0; i < c.outputs.size(); i++) {
        const OutputSpec &o = c.outputs[i];
        // The recipe text is produced per output index, so each file can carry its own.
        const std::string recipe = file_recipe_text(c, i);
        // The test order matters: channel OpenEXR must be tested before the generic OpenEXR. Any
        // format other than OpenEXR or r16 becomes a PNG.
        if (o.file_format() == FileFormat::exr && is_channel_output(o, c))
            outputs.emplace_back(new ChannelExrOutput(o, c, recipe));
        else if (o.file_format() == FileFormat::exr)
            outputs.emplace_back(new ExrOutput(o, c, recipe, bump));
        else if (o.file_format() == FileFormat::r16)
            outputs.emplace_back(new R16Output(o, c.view));
        else
            outputs.emplace_back(new PngOutput(o, c, recipe));
    }
    return outputs;
}

} // namespace texhost
