// The stand-in host's loader: opens a texture plug-in with dlopen, checks the
// interface version, reads its description through plugin_getinfo, keeps a
// parameter block laid out as the plug-in's Cast record and calls the
// per-sample entry the way the host renderer does.
#pragma once

#include "core/text.h"
#include "plugin_api.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace texhost {

// Input the host cannot use. The message is a single line meant for the user.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class WidgetKind { float_number, int_number, toggle, label, other };

// One entry of the plug-in's parameter table, as the host shows it.
struct Widget {
    int index = 0;
    int type = 0;              // the raw type word
    WidgetKind kind = WidgetKind::other;
    std::string label;         // exactly as the plug-in spells it
    std::string key;           // the name used on the command line and in parameter files
    float def = 0, min = 0, max = 0;
    std::string tip;

    bool has_value() const { return kind != WidgetKind::label; }
    bool is_float() const { return kind == WidgetKind::float_number; }
};

const char *kind_name(WidgetKind kind);

class ParamBlock;

// What a plug-in says about itself, as data: enough to check and compose
// settings without running any of its code (the preview server keeps only
// this; plug-in code runs in its render processes).
struct PluginDescription {
    std::string path;                  // the library
    std::string id;                    // its file name without ".so": what a recipe names
    std::string name;                  // display name, as the plug-in spells it
    int version = 0;
    std::vector<std::string> subtypes;
    std::vector<Widget> widgets;
    bool reentrant = false;            // exports plugin_tex_doit_r
    bool batched = false;              // exports plugin_tex_doit_batch

    int nvars() const { return (int)widgets.size(); }
    // The block the host builds from the widget defaults.
    ParamBlock defaults() const;
    // Sub-type by name (case-insensitive) or index; throws HostError listing the valid ones.
    int subtype(const std::string &name_or_index) const;
    // Display name of a sub-type ("" for a plug-in without sub-types).
    std::string subtype_name(int stype) const;
    // Index of the widget that `key` names: its label or key, case-insensitive,
    // with spaces and punctuation equivalent to '_', the field name of a common
    // parameter ("noise_size", "falloff"), or "#index". Returns -1 if none does.
    int find_widget(const std::string &key) const;
    // As find_widget, but throws HostError listing the valid names.
    int widget(const std::string &key) const;
};

// A loaded plug-in. Threading: sample() may be called from several threads
// at once (through plugin_tex_doit_r, or serialised around the shared
// `result`); open, notify_changed and the destructor are one thread's.
class Plugin {
public:
    // Loads the library at `path`; throws HostError when it is missing, not a
    // texture plug-in, of another interface version or describes itself badly.
    static std::unique_ptr<Plugin> open(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const PluginDescription &description() const { return description_; }
    const std::string &path() const { return description_.path; }
    const std::string &name() const { return description_.name; }
    int version() const { return description_.version; }
    const std::vector<std::string> &subtypes() const { return description_.subtypes; }
    const std::vector<Widget> &widgets() const { return description_.widgets; }
    int nvars() const { return description_.nvars(); }
    // True when the plug-in exports plugin_tex_doit_r and can serve several threads.
    bool reentrant() const { return description_.reentrant; }
    // True when the plug-in exports plugin_tex_doit_batch.
    bool batched() const { return description_.batched; }
    ParamBlock defaults() const;
    int subtype(const std::string &name_or_index) const { return description_.subtype(name_or_index); }
    std::string subtype_name(int stype) const { return description_.subtype_name(stype); }
    int find_widget(const std::string &key) const { return description_.find_widget(key); }
    int widget(const std::string &key) const { return description_.widget(key); }

    // One shading sample. Through plugin_tex_doit_r when the plug-in has it
    // (callable from several threads at once), otherwise through plugin_tex_doit
    // and a copy of `result` taken before the next call. `out` receives the
    // plug-in's 8 result floats; returns the plug-in's return value.
    int sample(int stype, const ParamBlock &block, const float texvec[3], const float *dxt,
               const float *dyt, float out[8]) const;
    // Always through plugin_tex_doit and `result`, one call at a time.
    int sample_shared(int stype, const ParamBlock &block, const float texvec[3], const float *dxt,
                      const float *dyt, float out[8]) const;
    // n samples with one block: sample i at texvec + 3i with the footprint
    // dxt + 3i, dyt + 3i (both given, or both null for none), its 8 result
    // floats at out + 8i (zeroed first, as sample() does) and its return
    // value at ret[i].
    // Through plugin_tex_doit_batch when the plug-in has it, in one call:
    // the same bits as one sample() per point, which is what a plug-in
    // without it gets. The arrays are handed to the plug-in, which only reads
    // them. Callable from several threads at once, like sample().
    void sample_batch(int stype, const ParamBlock &block, int n, float *texvec, float *dxt,
                      float *dyt, float *out, int *ret) const;

    // Tells the plug-in that widget `index` changed, as the host does.
    void notify_changed(int index) const;

private:
    Plugin() = default;

    PluginDescription description_;
    void *handle_ = nullptr;
    PluginInfo info_{};
    TexDoitR doit_r_ = nullptr;
    TexDoitBatch doit_batch_ = nullptr;
};

// The parameter block: one 4-byte slot per widget, a float for a float widget
// and an int for every other kind, in table order.
class ParamBlock {
public:
    explicit ParamBlock(const PluginDescription &plugin);

    const PluginDescription &plugin() const { return *plugin_; }
    int size() const { return (int)slots_.size(); }

    float get_float(int index) const;
    int get_int(int index) const;
    // The value as text, short and exact: reading it back gives the same bits.
    std::string value_text(int index) const;

    // Parses `value` for the widget named `key` and checks it against the
    // widget's range; throws HostError with a one-line reason. The plug-in
    // is not told (see Plugin::notify_changed).
    void set(const std::string &key, const std::string &value);
    void set_index(int index, const std::string &value);

    // Parameter files: one "label = value" a line, '#' starts a comment line.
    std::string to_text() const;
    // Applies the settings of `text`; `origin` names it in error messages.
    void apply_text(const std::string &text, const std::string &origin);
    void load_file(const std::string &path);

    void *data() { return slots_.data(); }
    const void *data() const { return slots_.data(); }
    const std::vector<uint32_t> &slots() const { return slots_; }

private:
    const PluginDescription *plugin_;
    std::vector<uint32_t> slots_;
};

// Where plug-ins are looked for: $TEXHOST_PLUGIN_DIR when set, otherwise the
// plug-in folder near the running executable (plugin_dir_near).
std::string default_plugin_dir();
// The folder "plugins" in `dir`, its parent or its grandparent: a program
// built inside the build folder finds the plug-ins built with it. Failing
// that, `installed` (a path relative to `dir`) when it exists: an installed
// program finds the installed plug-ins. Else dir/plugins.
std::string plugin_dir_near(const std::string &dir, const std::string &installed = "");
// The *.so files of `dir`, sorted by name; empty when the folder is missing.
std::vector<std::string> scan_plugins(const std::string &dir);
// A path to a library (contains '/' or ends in ".so"), or a deliverable or
// display name looked up in `dir`; throws HostError naming what was found.
std::string resolve_plugin(const std::string &arg, const std::string &dir);

} // namespace texhost
