// Parameter blocks from Python: set and read by label, as on the command
// line, with Python's numbers rounded to what the block stores.
#include "module.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace texhost_py {

using namespace texhost;

// The index of the parameter `key` names; captions are not parameters.
static int parameter_index(const Plugin &plugin, const std::string &key)
{
    // find_widget returns a negative index when no widget matches; a match that is a caption has
    // no slot value, so it is refused with KeyError instead of being read or written.
    int i = plugin.find_widget(key);
    if (i >= 0 && !plugin.widgets()[i].has_value())
        throw py::key_error("\"" + key + "\" of " + plugin.name() + " is a caption, not a parameter");
    if (i >= 0)
        return i;
    // With no match, plugin.widget(key) is called only for its error, whose HostError message
    // becomes the KeyError text; if it does not throw, a bare KeyError naming the key is raised.
    try {
        plugin.widget(key);
    } catch (const HostError &e) {
        throw py::key_error(e.what());
    }
    throw py::key_error(key);
}

bool has_parameter(const Plugin &plugin, const std::string &key)
{
    // Unlike parameter_index this never throws, so `in` is False for both captions and unknown
    // labels.
    int i = plugin.find_widget(key);
    return i >= 0 && plugin.widgets()[i].has_value();
}

// A Python value as the text the parameter parser reads: bools and integers
// exactly, a float rounded to the float the block stores, a string as given.
static std::string value_text(py::handle v, const Widget &w)
{
    PyObject *o = v.ptr();
    if (py::isinstance<py::str>(v))
        return v.cast<std::string>();
    // bool is checked before PyIndex_Check because bool is a subclass of int; True becomes "1".
    if (PyBool_Check(o))
        return o == Py_True ? "1" : "0";
    // PyNumber_Index returns a new reference, which is stolen so that it gets released; integers,
    // NumPy's included, are printed exactly in decimal without passing through a double.
    if (PyIndex_Check(o))
        return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(o)));
    if (PyFloat_Check(o) || PyObject_HasAttrString(o, "__float__")) {
        double d = py::float_(py::reinterpret_borrow<py::object>(v));
        // For a float widget, a finite value within float range is first rounded to float, so the
        // text is exactly the float that gets stored; for example 0.1 becomes the float nearest to
        // 0.1.
        if (w.is_float() && std::isfinite(d) && std::fabs(d) <= FLT_MAX)
            return float_text((float)d);
        return py::repr(py::float_(d)); // the parser says what is wrong with it
    }
    throw py::type_error("\"" + w.key + "\" takes a number, a bool or a string, not " +
                         type_name(v));
}

void set_parameter(Params &p, const std::string &key, py::handle value)
{
    // Key, then text, then the store: notify_changed runs only once set_index has accepted the
    // value, so a rejected value sends no notification.
    int i = parameter_index(*p.plugin, key);
    std::string text = value_text(value, p.plugin->widgets()[i]);
    try {
        p.block.set_index(i, text);
    } catch (const HostError &e) {
        throw py::value_error(e.what());
    }
    p.plugin->notify_changed(i); // as a host does when a widget changes
}

py::object get_parameter(const Params &p, const std::string &key)
{
    int i = parameter_index(*p.plugin, key);
    // Widgets that are not floats, toggles included, come back as Python ints, for example 0 or 1,
    // not as bools.
    if (p.plugin->widgets()[i].is_float())
        return py::float_(p.block.get_float(i));
    return py::int_(p.block.get_int(i));
}

std::vector<std::string> parameter_keys(const Plugin &plugin)
{
    // Keys follow widget order with captions skipped; __len__, __iter__ and to_dict all rely on
    // this list.
    std::vector<std::string> keys;
    for (const Widget &w : plugin.widgets())
        if (w.has_value())
            keys.push_back(w.key);
    return keys;
}

py::dict parameter_dict(const Params &p)
{
    py::dict d;
    for (const std::string &k : parameter_keys(*p.plugin))
        d[py::str(k)] = get_parameter(p, k);
    return d;
}

static bool is_mapping(py::handle obj)
{
    // Checking against the Mapping ABC accepts dict, OrderedDict and other mappings.
    return py::isinstance(obj, py::module_::import("collections.abc").attr("Mapping"));
}

// Settings from a mapping of label: value, in its order.
void update_parameters(Params &p, py::handle mapping)
{
    if (!is_mapping(mapping))
        throw py::type_error("parameters are given as a mapping of label: value, not " +
                             type_name(mapping));
    // Each item is set at once, so when a later item fails the earlier ones stay applied to p.
    for (py::handle item : mapping.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        if (!py::isinstance<py::str>(kv[0]))
            throw py::type_error("parameter labels are strings, not " + type_name(kv[0]));
        set_parameter(p, kv[0].cast<std::string>(), kv[1]);
    }
}

// The block a call uses: the plug-in's defaults, a Params of this plug-in, or
// the defaults changed by a mapping of label: value.
ParamBlock block_for(const std::shared_ptr<Plugin> &plugin, py::handle params)
{
    // A fresh block of defaults; anything that fails below discards it, so the caller's objects
    // are left unchanged.
    Params p(plugin);
    if (params.is_none())
        return p.block;
    if (py::isinstance<Params>(params)) {
        const Params &given = params.cast<const Params &>();
        // A Params is accepted only when it comes from the same library file and has the same
        // number of slots.
        if (given.plugin->path() != plugin->path() || given.block.size() != p.block.size())
            throw py::value_error("these parameters belong to " + given.plugin->name() + " (" +
                                  given.plugin->path() + "), not to " + plugin->name() + " (" +
                                  plugin->path() + ")");
        // The slots are copied raw, 4 bytes each, so no set_index check and no notify_changed runs
        // for them.
        std::memcpy(p.block.data(), given.block.data(), 4 * (size_t)p.block.size());
        return p.block;
    }
    if (!is_mapping(params))
        throw py::type_error("params is None, a Params from defaults() or a dict of "
                             "label: value, not " + type_name(params));
    // The mapping is applied on top of the defaults, so labels it leaves out keep their default
    // values.
    update_parameters(p, params);
    return p.block;
}

std::string params_repr(const Params &p)
{
    std::string s = "Params(" + p.plugin->name() + ": ";
    bool first = true;
    for (const Widget &w : p.plugin->widgets())
        if (w.has_value()) {
            s += (first ? "" : ", ") + w.key + "=" + p.block.value_text(w.index);
            first = false;
        }
    return s + ")";
}

void define_params(py::module_ &m)
{
    py::class_<Params>(m, "Params",
                       "A plug-in's parameter block, changed by label and checked against "
                       "the widget ranges.")
        .def("__getitem__", &get_parameter)
        .def("__setitem__", &set_parameter)
        .def("__contains__",
             [](const Params &p, py::handle key) {
                 return py::isinstance<py::str>(key) &&
                        has_parameter(*p.plugin, key.cast<std::string>());
             })
        .def("__iter__",
             [](const Params &p) { return py::iter(py::cast(parameter_keys(*p.plugin))); })
        .def("__len__", [](const Params &p) { return parameter_keys(*p.plugin).size(); })
        .def("keys", [](const Params &p) { return parameter_keys(*p.plugin); })
        .def("to_dict", &parameter_dict, "{key: value} of every parameter")
        .def(
            "update",
            [](Params &p, py::handle mapping, py::kwargs kw) {
                // The mapping is applied first and the keywords after it, so a keyword wins when
                // both set the same label; an empty kwargs is an empty dict and changes nothing.
                if (!mapping.is_none())
                    update_parameters(p, mapping);
                update_parameters(p, kw);
            },
            py::arg("mapping") = py::none())
        .def("copy", [](const Params &p) { return Params(p); })
        .def("to_text", [](const Params &p) { return p.block.to_text(); },
             "the parameter file texhost reads: one \"label = value\" a line")
        .def(
            "apply_text",
            [](Params &p, const std::string &text) {
                try {
                    // "text" is the source name that the parser's error messages give.
                    p.block.apply_text(text, "text");
                } catch (const HostError &e) {
                    throw py::value_error(e.what());
                }
            },
            "applies the settings of a parameter file's text")
        .def("tobytes",
             [](const Params &p) {
                 return py::bytes((const char *)p.block.data(), 4 * (size_t)p.block.size());
             },
             "the block as the plug-in reads it: one 4-byte slot per widget")
        .def(
            "__eq__",
            [](const Params &a, const Params &b) {
                // Equality compares the library path and the slot values rather than object
                // identity, so blocks from two loads of the same file can compare equal.
                return a.plugin->path() == b.plugin->path() && a.block.slots() == b.block.slots();
            },
            py::is_operator())
        .def_property_readonly("plugin", [](const Params &p) { return p.plugin; })
        .def("__repr__", &params_repr);

}

} // namespace texhost_py
