// The host's texture plug-in interface: the records exchanged with the host,
// the type words of the parameter widgets and the exported entry points.
// Declared once here; every plug-in and the stand-in host include it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Marks what a plug-in exports: the host entry points and data, and the
// extensions listed below; everything else stays inside the library.
#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

// Interface version returned by plugin_tex_getversion.
#define PLUGIN_TEX_VERSION 3

// plugin_tex_doit's return value when result elements 5 to 7 were written.
#define RESULT_HAS_NORMAL 2

// Type word of a widget: widget kind * 256 + data kind.
#define VT_FLOAT_NUMBER 0x0A80 /* number field, float */
#define VT_INT_NUMBER 0x0A60   /* number field, int */
#define VT_INT_TOGGLE 0x0660   /* on/off toggle, int */
#define VT_LABEL 0x1460        /* caption or blank spacer, int slot */

// One parameter widget. The host reads an array of these, so the layout is
// fixed: 112 bytes, offsets pinned below.
typedef struct VarStruct {
    int type;
    char name[16];
    float def;
    float min;
    float max;
    char tip[80];
} VarStruct;

// The parameter block is opaque at the interface: each plug-in lays it out as
// its own Cast record, one 4-byte slot per VarStruct entry.
typedef int (*TexDoit)(int stype, void *cast, float *texvec, float *dxt, float *dyt);
typedef void (*SeqDoit)(void);

// What a plug-in tells the host about itself. The host owns the record;
// plugin_getinfo fills every field but seq_doit.
typedef struct _PluginInfo {
    char *name;
    char *snames;
    int stypes;
    int nvars;
    VarStruct *varstr;
    float *result;
    float *cfra;
    void (*init)(void);
    void (*callback)(int but);
    TexDoit tex_doit;
    SeqDoit seq_doit;
} PluginInfo;

// Entry points every plug-in exports, with what may run at once.
//
// The plug-ins keep no state of their own: their tables are read-only, and
// the one thing a call writes that outlives it is `result`, the array that
// plugin_tex_doit fills. So:
//   - plugin_tex_getversion, plugin_init and plugin_but_changed touch nothing
//     and may be called from any thread, at any time, alongside any call;
//   - plugin_getinfo writes only the caller's record: any thread, any time,
//     with a record of each caller's own;
//   - plugin_tex_doit writes `result`: one call at a time per loaded library,
//     and the caller reads `result` before the next call begins (a host that
//     renders on several threads serialises these calls, or uses
//     plugin_tex_doit_r); it may run beside calls of the other entries;
//   - plugin_tex_doit_r and plugin_tex_doit_batch write only the caller's
//     `out`: any number of threads at once, each with its own `out`, beside
//     any other call, plugin_tex_doit included.
// Every entry reads the parameter block and the vectors it is given and never
// writes them: several threads may share one block while no thread changes it.
// Nothing here depends on the order of the calls; a host's order (version,
// getinfo, init, then samples, with but_changed when a widget changes) is
// only what hosts do.
PLUGIN_EXPORT int plugin_tex_getversion(void);
PLUGIN_EXPORT void plugin_getinfo(PluginInfo *info);
PLUGIN_EXPORT void plugin_init(void);
PLUGIN_EXPORT void plugin_but_changed(int but);
PLUGIN_EXPORT int plugin_tex_doit(int stype, void *cast, float *texvec, float *dxt, float *dyt);

// Extension beside the host interface: the same evaluation as plugin_tex_doit,
// written into the caller's 8 floats instead of the shared `result`, so that
// several threads can render with one loaded plug-in.
PLUGIN_EXPORT int plugin_tex_doit_r(int stype, void *cast, float *texvec, float *dxt, float *dyt,
                                    float *out);
typedef int (*TexDoitR)(int stype, void *cast, float *texvec, float *dxt, float *dyt, float *out);

// Extension beside plugin_tex_doit_r: n samples with one sub-type and one
// parameter block in one call, for a caller that knows many samples at once
// (a row of an image, a list of points). Exactly the bits of the n calls
//   plugin_tex_doit_r(stype, cast, texvec + 3i, dxt ? dxt + 3i : 0,
//                     dyt ? dyt + 3i : 0, out + 8i)      for i = 0 .. n - 1,
// including what they leave untouched: out + 8i receives element 0 and, with
// "BumpMap" on, elements 5 to 7; elements 1 to 4 are never written, nor 5 to
// 7 with "BumpMap" off. texvec holds n points (3 floats each); dxt and dyt
// are null or hold n vectors each (a null dyt beside dxt reads as zero, as in
// a single call). A null cast or texvec gives element 0 = 0 in every record,
// as n single calls would; a null out writes nothing. Returns what each
// single call returns: 2 (RESULT_HAS_NORMAL) with "BumpMap" on, else 0; n <= 0
// does nothing and returns 0. Like plugin_tex_doit_r it keeps no state:
// several threads may call it at once, each with its own out. The samples
// are evaluated together (the noise of many samples in one run of lanes),
// which is faster per sample than single calls.
PLUGIN_EXPORT int plugin_tex_doit_batch(int stype, void *cast, int n, float *texvec, float *dxt,
                                        float *dyt, float *out);
typedef int (*TexDoitBatch)(int stype, void *cast, int n, float *texvec, float *dxt, float *dyt,
                            float *out);

// The exported names, for the tests of every platform's export table and
// for loaders: X(name) once per host entry point, per host data object
// (`stnames` only in plug-ins with sub-types) and per extension. A new
// extension entry is declared above and added to PLUGIN_EXTENSION_NAMES.
#define PLUGIN_HOST_FUNCTION_NAMES(X)                                                            \
    X(plugin_tex_getversion) X(plugin_getinfo) X(plugin_init) X(plugin_but_changed)              \
    X(plugin_tex_doit)
#define PLUGIN_HOST_DATA_NAMES(X) X(name) X(stnames) X(varstr) X(result) X(cfra)
#define PLUGIN_EXTENSION_NAMES(X) X(plugin_tex_doit_r) X(plugin_tex_doit_batch)

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(int) == 4 && sizeof(float) == 4, "the interface needs 32-bit int and float");
static_assert(sizeof(VarStruct) == 112, "VarStruct is exchanged with the host");
static_assert(offsetof(VarStruct, type) == 0, "VarStruct layout");
static_assert(offsetof(VarStruct, name) == 4, "VarStruct layout");
static_assert(offsetof(VarStruct, def) == 20, "VarStruct layout");
static_assert(offsetof(VarStruct, min) == 24, "VarStruct layout");
static_assert(offsetof(VarStruct, max) == 28, "VarStruct layout");
static_assert(offsetof(VarStruct, tip) == 32, "VarStruct layout");

// PluginInfo keeps the host's field order with the platform's pointer width.
constexpr size_t kPtr = sizeof(void *);
static_assert(offsetof(PluginInfo, name) == 0, "PluginInfo layout");
static_assert(offsetof(PluginInfo, snames) == kPtr, "PluginInfo layout");
static_assert(offsetof(PluginInfo, stypes) == 2 * kPtr, "PluginInfo layout");
static_assert(offsetof(PluginInfo, nvars) == 2 * kPtr + 4, "PluginInfo layout");
static_assert(offsetof(PluginInfo, varstr) == (kPtr == 8 ? 24 : 16), "PluginInfo layout");
static_assert(offsetof(PluginInfo, seq_doit) == offsetof(PluginInfo, varstr) + 6 * kPtr,
              "PluginInfo layout");
static_assert(sizeof(PluginInfo) == (kPtr == 8 ? 80 : 44), "PluginInfo size");
#endif
