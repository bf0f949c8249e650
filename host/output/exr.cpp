/*
 * Writes the intensity, or the plane channel_plane picks for a height or mask output, as a float
 * "Y" channel, optionally with the three bump vector channels. make_header records the
 * compression, recipe, plug-in, every parameter, the view and the options. ExrWriter then follows
 * the same order as the channel writer: header in the constructor, bands top to bottom through
 * write_rows, and finish to complete the file. read_exr_recipe opens an existing file and returns
 * its "recipe" string.
 */
#include "output/exr.h"

#include "output/exr_stream.h"
#include "output/pixels.h"


#include <IexBaseExc.h>
#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace texhost {

// Joined after "texhost " in each file's "software" attribute.
const char texhost_version[] = "1.2";

namespace {

// The order X, Y, Z matches the three interleaved floats per pixel of Rendering::bump.
const char *const bump_channels[3] = {"bump.X", "bump.Y", "bump.Z"};

Imf::Header make_header(const Composed &c, const std::string &recipe, bool bump,
                        ExrCompression compression, OutputKind kind)
{
    const PluginDescription &plugin = *c.plugin;
    const ParamBlock &block = c.block;
    const View &view = c.view;
    const RenderOptions &options = c.options;
    Imf::Header h(view.width, view.height);
    h.compression() = compression == ExrCompression::piz   ? Imf::PIZ_COMPRESSION
                      : compression == ExrCompression::zip ? Imf::ZIP_COMPRESSION
                                                           : Imf::NO_COMPRESSION;
    h.lineOrder() = Imf::INCREASING_Y;
    h.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    if (bump)
        for (const char *c : bump_channels)
            h.channels().insert(c, Imf::Channel(Imf::FLOAT));

    h.insert("software", Imf::StringAttribute(std::string("texhost ") + texhost_version));
    // The intensity output gets no "kind" attribute; the others name theirs.
    if (kind != OutputKind::intensity)
        h.insert("kind", Imf::StringAttribute(kind_name(kind)));
    if (!recipe.empty())
        h.insert("recipe", Imf::StringAttribute(recipe));
    h.insert("plugin", Imf::StringAttribute(plugin.name));
    h.insert("pluginLibrary", Imf::StringAttribute(file_name(plugin.path)));
    h.insert("pluginSubtype", Imf::StringAttribute(plugin.subtype_name(options.stype)));
    h.insert("pluginSubtypeIndex", Imf::IntAttribute(options.stype));
    // Every parameter twice: as the parameter file that --params reads back,
    // and one typed attribute each for metadata viewers.
    h.insert("parameters", Imf::StringAttribute(block.to_text()));
    // Widgets without a value are skipped. Float widgets get a FloatAttribute; all others are
    // stored as IntAttribute.
    for (const Widget &w : plugin.widgets) {
        if (!w.has_value())
            continue;
        std::string name = "parameter:" + w.key;
        if (w.is_float())
            h.insert(name, Imf::FloatAttribute(block.get_float(w.index)));
        else
            h.insert(name, Imf::IntAttribute(block.get_int(w.index)));
    }
    h.insert("viewShape", Imf::StringAttribute(shape_name(view.shape)));
    h.insert("viewCenter",
             Imf::V3dAttribute(Imath::V3d(view.center[0], view.center[1], view.center[2])));
    h.insert("viewExtent", Imf::DoubleAttribute(view.extent));
    // The window is inclusive and recorded only when grid_width > 0. For example, grid_x 256 with
    // width 256 spans x 256 to 511.
    if (view.grid_width > 0)
        h.insert("viewWindow", Imf::Box2iAttribute(Imath::Box2i(
                                   Imath::V2i(view.grid_x, view.grid_y),
                                   Imath::V2i(view.grid_x + view.width - 1, view.grid_y + view.height - 1))));
    h.insert("viewFootprint", Imf::IntAttribute(view.footprint ? 1 : 0));
    // A negative relief is recorded as a quarter of the extent: extent 8 gives 2.
    if (view.shape == Shape::terrain)
        h.insert("viewRelief", Imf::DoubleAttribute(view.relief < 0 ? view.extent * 0.25
                                                                    : view.relief));
    h.insert("bumpScale", Imf::DoubleAttribute(options.bump_scale));
    h.insert("tileable", Imf::IntAttribute(options.tileable ? 1 : 0));
    if (options.tileable)
        Imf::addWrapmodes(h, "periodic");
    return h;
}

} // namespace

// stream comes before file, so the OutputFile is destroyed while its stream still exists.
struct ExrWriter::State {
    explicit State(FILE *f) : stream(f) {}
    FileStream stream;
    std::unique_ptr<Imf::OutputFile> file;
    int width = 0;
    bool bump = false;
    OutputKind kind = OutputKind::intensity;
};

ExrWriter::ExrWriter(FILE *file, const Composed &composed, const std::string &recipe, bool bump,
                     ExrCompression compression, OutputKind kind)
    : state_(new State(file))
{
    state_->width = composed.view.width;
    // Bump channels are written only for the intensity kind, even when requested for others.
    state_->bump = bump && kind == OutputKind::intensity;
    state_->kind = kind;
    Imf::Header header = make_header(composed, recipe, state_->bump, compression, kind);
    EXR_CALL(state_, state_->file.reset(new Imf::OutputFile(state_->stream, header)));
}

ExrWriter::~ExrWriter() = default;

void ExrWriter::write_rows(const Rendering &band, int first_row)
{
    const size_t w = (size_t)state_->width;
    // For example, width 1024 and 32 rows need 32768 value floats and, with bump, 98304 bump
    // floats.
    if (band.width != state_->width || band.value.size() != w * band.height ||
        (state_->bump && band.bump.size() != 3 * w * band.height))
        throw HostError("internal: the band does not fit the image");
    const Imath::V2i origin(0, first_row);
    Imf::FrameBuffer fb;
    const std::vector<float> &plane = channel_plane(band, state_->kind);
    fb.insert("Y", Imf::Slice::Make(Imf::FLOAT, plane.data(), origin, band.width, band.height,
                                    sizeof(float), w * sizeof(float)));
    // Each bump slice starts at its component offset and steps 3 floats per pixel.
    if (state_->bump)
        for (int k = 0; k < 3; k++)
            fb.insert(bump_channels[k],
                      Imf::Slice::Make(Imf::FLOAT, band.bump.data() + k, origin, band.width,
                                       band.height, 3 * sizeof(float), 3 * w * sizeof(float)));
    // Rows go after those already written, so bands must come in order with first_row matching.
    EXR_CALL(state_, state_->file->setFrameBuffer(fb); state_->file->writePixels(band.height));
}

void ExrWriter::finish()
{
    // The offset table is written when the file object goes; errors there
    // are only seen by the stream.
    EXR_CALL(state_, state_->file.reset());
    if (state_->stream.error)
        throw HostError(std::strerror(state_->stream.error));
}

// Returns "" when there is no "recipe" attribute or it is not a string. Any library error is
// rethrown as HostError naming the path.
std::string read_exr_recipe(const std::string &path)
{
    try {
        Imf::InputFile in(path.c_str());
        auto *recipe = in.header().findTypedAttribute<Imf::StringAttribute>("recipe");
        return recipe ? recipe->value() : "";
    } catch (const std::exception &e) {
        throw HostError("cannot read \"" + path + "\": " + one_line(e.what()));
    }
}

} // namespace texhost
