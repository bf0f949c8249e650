// Rendering a material: every layer's texture sampled over a piece of the
// band (render_band, unshaded, with the layer's mapping), then the layers
// combined pixel by pixel into the channels (docs/materials.md), and lit.
#pragma once

#include "core/material.h"
#include "core/render.h"

#include <atomic>
#include <vector>

namespace texhost {

struct Animation;  // core/recipe.h
class PluginFolder; // core/recipe.h

// The planes of Rendering a material render fills.
struct MaterialPlanes {
    bool value = true;     // the height (shaded on sphere and terrain)
    bool normal = false;
    bool bump = false;     // the summed bump vector
    bool albedo = false, height = false, roughness = false, mask = false, lit = false;
    bool heights = false;  // terrain: the ground's height above the centre (Rendering::heights)
};

// The lit colour's background where the sphere is not: a neutral gray
// (sRGB 128, linear 0.2158605).
extern const double lit_background;

// Lights a point: albedo times (ambient + diffuse) plus a highlight whose
// size follows the roughness (docs/materials.md); linear light in and out.
void light(const double albedo[3], double roughness, const double normal[3], const double eye[3],
           double out[3]);

// The loaded plug-in of each layer, in layer order; null for a layer
// without a texture.
using LayerPlugins = std::vector<const Plugin *>;

// Renders rows first_row .. first_row + band.height - 1 of the material,
// as render_band does for one texture: same threads, progress, cancel and
// `stop`; band.samples counts the plug-in calls of every layer.
void render_material_band(const LayerPlugins &plugins, const ComposedMaterial &material,
                          const View &view, const RenderOptions &options,
                          const MaterialPlanes &planes, int first_row, Rendering &band,
                          const std::atomic<bool> *stop = nullptr);

// The loaded plug-ins of a material's layers, kept loaded by the folder
// whose descriptions composed the material.
class LoadedLayers {
public:
    LoadedLayers(PluginFolder &folder, const ComposedMaterial &material);
    const LayerPlugins &plugins() const { return plugins_; }
    // The first layer's plug-in that has a texture.
    const Plugin &first() const;
    // Tells each layer's plug-in about the widgets the recipe set for it.
    void notify(const ComposedMaterial &material) const;

private:
    std::vector<std::shared_ptr<Plugin>> held_;
    LayerPlugins plugins_;
};

// The same for the band.width x band.height pixels from (first_col,
// first_row) on, which may lie outside the image (render_region).
void render_material_region(const LayerPlugins &plugins, const ComposedMaterial &material,
                            const View &view, const RenderOptions &options,
                            const MaterialPlanes &planes, int first_col, int first_row,
                            Rendering &band, const std::atomic<bool> *stop = nullptr);
// The material as a RegionRenderer, for tiles and frames (core/frames.h);
// `plugins` and `material` must outlive it.
RegionRenderer material_region(const LayerPlugins &plugins, const ComposedMaterial &material,
                               const MaterialPlanes &planes);

// The whole image at once (in memory, checked as render() checks): a
// tileable tile joined, or a frame of `animation` when it names one.
Rendering render_material(const LayerPlugins &plugins, const ComposedMaterial &material,
                          const View &view, const RenderOptions &options,
                          const MaterialPlanes &planes, const Animation *animation = nullptr);

} // namespace texhost
