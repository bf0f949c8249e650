/*
 * Opens a texture plug-in library, checks what it reports about itself, and turns that into a
 * PluginDescription with host keys for every parameter. Plugin::open stats the file, loads it with
 * dlopen and checks the version entry. It then fills a zeroed PluginInfo through plugin_getinfo,
 * validates and copies it, looks up the optional reentrant and batch entries, and runs the
 * plug-in's init last. Samples go through plugin_tex_doit_r when present, otherwise through
 * plugin_tex_doit under one process-wide lock with a copy of the shared result; batches prefer
 * plugin_tex_doit_batch. Sub-types and widgets are looked up by index, exact text, normalised
 * text, common field names and finally hint aliases.
 */
#include "core/loader.h"

#include "core/hints.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace texhost {

namespace {

// Calls through plugin_tex_doit share the plug-in's one `result` array, and
// two Plugin objects may stand for the same loaded library: one lock for all.
std::mutex shared_result_lock;

// The largest tables accepted from a plug-in; beyond them the description is
// taken to be garbage rather than a parameter table.
constexpr int max_vars = 4096;
constexpr int max_subtypes = 1024;

// Reads at most `width` bytes, stopping at the first NUL. A name that fills its fixed field with
// no terminator is still read within bounds.
std::string fixed_text(const char *s, size_t width)
{
    return std::string(s, strnlen(s, width));
}

// An empty string counts as blank.
bool blank(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// An empty string is not all digits, so "#" alone is not taken as an index.
bool all_digits(const std::string &s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Unknown type words become `other`, which has_value still treats as carrying a value.
WidgetKind kind_of(int type)
{
    switch (type) {
    case VT_FLOAT_NUMBER: return WidgetKind::float_number;
    case VT_INT_NUMBER: return WidgetKind::int_number;
    case VT_INT_TOGGLE: return WidgetKind::toggle;
    case VT_LABEL: return WidgetKind::label;
    default: return WidgetKind::other;
    }
}

// The twelve parameters every plug-in's table starts with, by the field names
// of the Cast record's common prefix. A name applies only where the entry
// carries one of the labels that the common parameter has.
struct CommonField {
    const char *field;
    const char *labels[3];
};
// Entry i describes parameter i; unused label slots are null.
const CommonField common_fields[12] = {
    {"turbulance_weight", {"Turbulance"}},
    {"noise_size", {"Noise Size"}},
    {"depth", {"Noise Depth"}},
    {"falloff", {"Detail Size"}},
    {"hard_noise", {"Hard Noise"}},
    {"seed", {"Seed"}},
    {"do_bump", {"BumpMap"}},
    {"filter", {"Filter"}},
    {"double_bump", {"Two-way filter", "Two-way Filter", "Double Sample"}},
    {"osa", {"OSA"}},
    {"map_max", {"Map Max"}},
    {"map_min", {"Map Min"}},
};

const char *common_field_name(const Widget &w)
{
    // Only the first twelve value entries qualify, and the label must match exactly, without
    // trimming.
    if (w.index >= 12 || !w.has_value())
        return nullptr;
    const CommonField &c = common_fields[w.index];
    for (const char *l : c.labels)
        if (l && w.label == l)
            return c.field;
    return nullptr;
}

} // namespace

const char *kind_name(WidgetKind kind)
{
    switch (kind) {
    case WidgetKind::float_number: return "float";
    case WidgetKind::int_number: return "int";
    case WidgetKind::toggle: return "toggle";
    case WidgetKind::label: return "label";
    case WidgetKind::other: break;
    }
    return "other";
}

namespace {

// Checks what plugin_getinfo stored and copies the tables into host form.
void describe(const PluginInfo &info, PluginDescription &d)
{
    // Returns the exception rather than throwing it, so each check reads `throw bad(...)`.
    auto bad = [&](const std::string &why) {
        return HostError("\"" + d.path + "\" describes itself wrongly: " + why);
    };
    // Every pointer and count is checked before anything is copied, so no null or oversized table
    // is read.
    if (!info.name)
        throw bad("no name");
    if (info.nvars < 0 || info.nvars > max_vars)
        throw bad(std::to_string(info.nvars) + " parameters");
    if (info.nvars > 0 && !info.varstr)
        throw bad("no parameter table");
    if (info.stypes < 0 || info.stypes > max_subtypes)
        throw bad(std::to_string(info.stypes) + " sub-types");
    if (info.stypes > 0 && !info.snames)
        throw bad("no sub-type names");
    if (!info.result)
        throw bad("no result array");
    if (!info.tex_doit)
        throw bad("no per-sample entry");

    // The name field holds 24 bytes. Sub-type names are 16-byte fields packed back to back, so
    // name i starts at snames + 16i.
    d.name = fixed_text(info.name, 24);
    for (int i = 0; i < info.stypes; i++)
        d.subtypes.push_back(fixed_text(info.snames + 16 * i, 16));

    // Example: the label "Color" followed by unlabelled values at 5 and 6 gives the keys "Color 1"
    // and "Color 2". Unlabelled entries before any caption get "#i".
    std::string caption; // the last non-blank label, for entries without one
    int after_caption = 0;
    for (int i = 0; i < info.nvars; i++) {
        const VarStruct &v = info.varstr[i];
        Widget w;
        w.index = i;
        w.type = v.type;
        w.kind = kind_of(v.type);
        w.label = fixed_text(v.name, sizeof v.name);
        w.def = v.def;
        w.min = v.min;
        w.max = v.max;
        w.tip = fixed_text(v.tip, sizeof v.tip);
        if (!blank(w.label)) {
            // The key is the trimmed label; the label itself keeps the plug-in's spelling.
            w.key = trim(w.label);
            caption = w.key;
            after_caption = 0;
        } else if (w.has_value()) {
            // A value without a label of its own belongs to the caption above
            // it: the host shows it there, so it is named after it.
            after_caption++;
            w.key = caption.empty() ? "#" + std::to_string(i)
                                    : caption + " " + std::to_string(after_caption);
        } else {
            // A blank label entry gets the index form and leaves the caption counter as it was.
            w.key = "#" + std::to_string(i);
        }
        d.widgets.push_back(w);
    }
    // Every key must name one entry only; a clash falls back to the index form.
    for (Widget &w : d.widgets) {
        // The count includes w itself, so a count above 1 means a clash. Keys are renamed in
        // place, so later entries are counted against the new names: of two clashing "Size" keys,
        // the first becomes "#i" and the second, now unique, keeps "Size".
        int same = 0;
        for (const Widget &o : d.widgets)
            if (normalized_name(o.key) == normalized_name(w.key))
                same++;
        if (same > 1 && w.key[0] != '#')
            w.key = "#" + std::to_string(w.index);
    }
}

} // namespace

std::unique_ptr<Plugin> Plugin::open(const std::string &path_arg)
{
    // dlopen searches the library path for a name without '/'; a file is meant.
    std::string path = path_arg.find('/') == std::string::npos ? "./" + path_arg : path_arg;
    struct stat st;
    // stat runs first, so a missing file reports the system's reason rather than dlopen's.
    if (stat(path.c_str(), &st) != 0)
        throw HostError("cannot open plug-in \"" + path_arg + "\": " + std::strerror(errno));
    // Directories and other non-regular files are refused before loading.
    if (!S_ISREG(st.st_mode))
        throw HostError("\"" + path_arg + "\" is not a plug-in: not a regular file");

    std::unique_ptr<Plugin> p(new Plugin);
    PluginDescription &d = p->description_;
    d.path = path_arg;
    d.id = library_stem(path_arg);
    // Clears any earlier error, so the one read after dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so a missing one fails here and not during a render.
    // RTLD_LOCAL keeps the plug-in's symbols from other libraries.
    p->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p->handle_) {
        const char *why = dlerror();
        throw HostError("\"" + path_arg + "\" is not a plug-in: cannot load it (" +
                        one_line(why ? why : "unknown reason") + ")");
    }
    auto getversion = (int (*)(void))dlsym(p->handle_, "plugin_tex_getversion");
    auto getinfo = (void (*)(PluginInfo *))dlsym(p->handle_, "plugin_getinfo");
    // When both entries are missing, the message names plugin_tex_getversion.
    if (!getversion || !getinfo)
        throw HostError("\"" + path_arg + "\" is not a texture plug-in: it exports no " +
                        (getversion ? "plugin_getinfo" : "plugin_tex_getversion"));
    // The version is checked before plugin_getinfo runs, so the PluginInfo layout matches what the
    // plug-in writes.
    d.version = getversion();
    if (d.version != PLUGIN_TEX_VERSION)
        throw HostError("\"" + path_arg + "\" has plug-in interface version " +
                        std::to_string(d.version) + "; this host needs version " +
                        std::to_string(PLUGIN_TEX_VERSION));

    PluginInfo info;
    // Zeroing makes fields the plug-in leaves unset read as null or 0, which describe rejects or
    // treats as absent.
    std::memset(&info, 0, sizeof info);
    getinfo(&info);
    // If describe throws, the unique_ptr is destroyed and ~Plugin closes the handle.
    describe(info, d);
    p->info_ = info;
    // Both entries are optional; their absence only clears the flags.
    p->doit_r_ = (TexDoitR)dlsym(p->handle_, "plugin_tex_doit_r");
    d.reentrant = p->doit_r_ != nullptr;
    p->doit_batch_ = (TexDoitBatch)dlsym(p->handle_, "plugin_tex_doit_batch");
    d.batched = p->doit_batch_ != nullptr;
    // init runs only after every check has passed.
    if (info.init)
        info.init();
    return p;
}

Plugin::~Plugin()
{
    if (handle_)
        dlclose(handle_);
}

ParamBlock PluginDescription::defaults() const { return ParamBlock(*this); }
ParamBlock Plugin::defaults() const { return ParamBlock(description_); }

int PluginDescription::subtype(const std::string &arg) const
{
    std::string s = trim(arg);
    // At most five digits, so atoi cannot overflow. An in-range index is accepted, as is 0 for a
    // plug-in without sub-types. Other digit strings fall through to name matching and then to the
    // error.
    if (all_digits(s) && s.size() < 6) {
        int n = std::atoi(s.c_str());
        if (n < (int)subtypes.size() || (subtypes.empty() && n == 0))
            return n;
    }
    // A case-insensitive exact match is tried first, then a normalised one when the input
    // normalises to something.
    for (size_t i = 0; i < subtypes.size(); i++)
        if (lower(subtypes[i]) == lower(s) ||
            (!normalized_name(s).empty() && normalized_name(subtypes[i]) == normalized_name(s)))
            return (int)i;
    if (subtypes.empty())
        throw HostError(name + " has no sub-types; \"" + arg + "\" cannot be selected");
    std::string list;
    for (size_t i = 0; i < subtypes.size(); i++)
        list += (i ? ", " : "") + subtypes[i] + " (" + std::to_string(i) + ")";
    throw HostError("unknown sub-type \"" + arg + "\" for " + name + "; valid: " + list);
}

std::string PluginDescription::subtype_name(int stype) const
{
    if (stype >= 0 && stype < (int)subtypes.size())
        return subtypes[stype];
    return "";
}

int PluginDescription::find_widget(const std::string &arg) const
{
    std::string key = trim(arg);
    // "#" followed by one to six digits is taken as an index; an out-of-range index gives -1
    // without trying names.
    if (key.size() > 1 && key[0] == '#' && all_digits(key.substr(1)) && key.size() < 8) {
        int n = std::atoi(key.c_str() + 1);
        return n < nvars() ? n : -1;
    }
    // The search goes from exact key or raw label, to normalised names, to common field names, to
    // hint aliases, so a plug-in's own names win over aliases.
    for (const Widget &w : widgets)
        if (!key.empty() && (w.key == key || w.label == key))
            return w.index;
    std::string n = normalized_name(key);
    if (n.empty())
        return -1;
    for (const Widget &w : widgets)
        if (normalized_name(w.key) == n || normalized_name(w.label) == n)
            return w.index;
    for (const Widget &w : widgets) {
        const char *field = common_field_name(w);
        if (field && n == field)
            return w.index;
    }
    return alias_widget(*this, key);
}

int PluginDescription::widget(const std::string &key) const
{
    int i = find_widget(key);
    if (i >= 0)
        return i;
    // Only value widgets are listed as valid.
    std::string list;
    for (const Widget &w : widgets)
        if (w.has_value())
            list += (list.empty() ? "\"" : ", \"") + w.key + "\"";
    throw HostError("unknown parameter \"" + key + "\" for " + name + "; valid: " +
                    (list.empty() ? "none" : list));
}

namespace {
// The plug-in gets its own copies of the vectors: they are its to read.
struct SampleVectors {
    float p[3], x[3], y[3];
    bool footprint;

    // Both derivative vectors are copied when dxt is non-null; otherwise dx() and dy() give null
    // to the plug-in.
    SampleVectors(const float *texvec, const float *dxt, const float *dyt) : footprint(dxt)
    {
        std::memcpy(p, texvec, sizeof p);
        if (footprint) {
            std::memcpy(x, dxt, sizeof x);
            std::memcpy(y, dyt, sizeof y);
        }
    }
    float *dx() { return footprint ? x : nullptr; }
    float *dy() { return footprint ? y : nullptr; }
};
} // namespace

int Plugin::sample(int stype, const ParamBlock &block, const float texvec[3], const float *dxt,
                   const float *dyt, float out[8]) const
{
    // A plug-in without the reentrant entry always takes the locked shared path.
    if (!doit_r_)
        return sample_shared(stype, block, texvec, dxt, dyt, out);
    SampleVectors v(texvec, dxt, dyt);
    // Clearing first means any result float the plug-in leaves unwritten reads as 0.
    for (int i = 0; i < 8; i++)
        out[i] = 0.0f;
    // The plug-in's signature takes a non-const pointer, hence the const_cast of the block.
    return doit_r_(stype, const_cast<void *>(block.data()), v.p, v.dx(), v.dy(), out);
}

int Plugin::sample_shared(int stype, const ParamBlock &block, const float texvec[3],
                          const float *dxt, const float *dyt, float out[8]) const
{
    SampleVectors v(texvec, dxt, dyt);
    // The lock spans both the call and the copy, so no other thread's call overwrites `result`
    // between them.
    std::lock_guard<std::mutex> hold(shared_result_lock);
    int r = info_.tex_doit(stype, const_cast<void *>(block.data()), v.p, v.dx(), v.dy());
    std::memcpy(out, info_.result, 8 * sizeof(float));
    return r;
}

void Plugin::sample_batch(int stype, const ParamBlock &block, int n, float *texvec, float *dxt,
                          float *dyt, float *out, int *ret) const
{
    // For n of 0 or less nothing is touched, not even ret.
    if (n <= 0)
        return;
    if (!doit_batch_) {
        // Without the batch entry, each point goes through sample(); dyt is offset only when dxt
        // is given.
        for (int i = 0; i < n; i++)
            ret[i] = sample(stype, block, texvec + 3 * i, dxt ? dxt + 3 * i : nullptr,
                            dxt ? dyt + 3 * i : nullptr, out + 8 * i);
        return;
    }
    // n is widened before the multiply, so 8n cannot overflow int.
    std::fill(out, out + 8 * (size_t)n, 0.0f);
    const int r =
        doit_batch_(stype, const_cast<void *>(block.data()), n, texvec, dxt, dxt ? dyt : nullptr,
                    out);
    // The batch entry returns a single value, which every ret[i] receives.
    std::fill(ret, ret + n, r);
}

void Plugin::notify_changed(int index) const
{
    // The callback is optional; without one, the call does nothing.
    if (info_.callback)
        info_.callback(index);
}

} // namespace texhost
