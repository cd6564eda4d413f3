// Scanning and running the installed LV2 (through lilv) and LADSPA effects.
#include "kernel/plugins/fxbridge/bridgeplugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace fxbridge {

namespace {

// Finds the installed LV2 and LADSPA effects, describes them in one common form and runs them
// behind one Instance interface. ScanAll and DescribeOne fill a Description from the plug-in's own
// data and pass it through Runnable, which admits mono and stereo effects only. Instantiate looks
// the plug-in up again and wraps it in an Lv2Instance or a LadspaInstance, whose ports are
// connected to a Buffers object. All LV2 work shares one lilv world, used under g_worldLock, and
// one URID map with its own lock. Fnv hashes the names from which ClassIdFor makes class ids.
uint64_t Fnv(const std::string& text, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Splits at colons and drops empty parts, so "/a::/b" gives "/a" and "/b". The terminating zero
// counts as a separator too, which is what stores the last part before the loop ends.
std::vector<std::string> SplitPath(const char* text) {
    std::vector<std::string> out;
    std::string part;
    for (const char* p = text;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!part.empty()) out.push_back(part);
            part.clear();
            if (!*p) break;
        } else {
            part += *p;
        }
    }
    return out;
}

std::vector<std::string> LadspaFolders() {
    // A variable that is set but empty counts as unset, so the usual folders are still searched.
    if (const char* env = std::getenv("LADSPA_PATH"); env && *env) return SplitPath(env);
    return {"/usr/lib/ladspa", "/usr/local/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa"};
}

// Full paths of the .so files directly in the folder; subfolders are not searched. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> LibrariesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the results the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// ---- LV2: one world for the process, and the URID map its plug-ins share ----------------------

struct UridMap {
    // Guards both containers, which have to change together: an id in ids is the index of the same
    // text in uris.
    std::mutex lock;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris{""};  // a deque: an unmapped name stays where it is as others are added
};

UridMap& Urids() {
    static UridMap* map = new UridMap;  // kept: plug-ins may map from their own threads at exit
    return *map;
}

// Gives a URI its id, the same one at each call. The new id is the size of uris before the text is
// appended; since uris starts with one entry, the first URI gets 1 and the next 2. Id 0 is thus
// never handed out, as LV2 reserves it for no mapping.
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
    UridMap& m = Urids();
    std::lock_guard<std::mutex> guard(m.lock);
    auto [it, added] = m.ids.emplace(uri, LV2_URID(m.uris.size()));
    if (added) m.uris.push_back(uri);
    return it->second;
}

const char* UnmapUri(LV2_URID_Unmap_Handle, LV2_URID id) {
    UridMap& m = Urids();
    std::lock_guard<std::mutex> guard(m.lock);
    // The pointer is returned past the lock, which works because entries are only ever appended
    // and never changed or removed.
    return id < m.uris.size() ? m.uris[id].c_str() : nullptr;
}

LV2_URID_Map g_map{nullptr, MapUri};
LV2_URID_Unmap g_unmap{nullptr, UnmapUri};

// The lilv world with the URI nodes that DescribeLv2 compares ports and classes against. The nodes
// are made once and kept, so they need no freeing after each query.
struct World {
    LilvWorld* world = nullptr;
    LilvNode *input, *output, *audio, *control, *atom, *cv, *optional, *toggled, *integer, *enumeration,
        *logarithmic, *reportsLatency, *latency, *instrument, *unit, *symbol, *label;
};

// Held around each use of TheWorld, including its first call, which loads the world. It is not
// recursive: code that holds it must not call ScanAll, DescribeOne, Instantiate, SaveState or
// RestoreState.
std::mutex g_worldLock;

// Loads the data of the installed LV2 bundles at the first call, which makes that call slow. The
// result is never freed, so the LilvPlugin pointers taken from it stay valid in running instances.
// Bundles installed later are not seen by this process.
World& TheWorld() {
    static World* w = [] {
        auto* x = new World;
        x->world = lilv_world_new();
        lilv_world_load_all(x->world);
        auto n = [&](const char* uri) { return lilv_new_uri(x->world, uri); };
        x->input = n(LV2_CORE__InputPort);
        x->output = n(LV2_CORE__OutputPort);
        x->audio = n(LV2_CORE__AudioPort);
        x->control = n(LV2_CORE__ControlPort);
        x->atom = n(LV2_ATOM__AtomPort);
        x->cv = n(LV2_CORE__CVPort);
        x->optional = n(LV2_CORE__connectionOptional);
        x->toggled = n(LV2_CORE__toggled);
        x->integer = n(LV2_CORE__integer);
        x->enumeration = n(LV2_CORE__enumeration);
        x->logarithmic = n(LV2_PORT_PROPS__logarithmic);
        x->reportsLatency = n(LV2_CORE__reportsLatency);
        x->latency = n(LV2_CORE__latency);
        x->instrument = n(LV2_CORE__InstrumentPlugin);
        x->unit = n(LV2_UNITS__unit);
        x->symbol = n(LV2_UNITS__symbol);
        x->label = n("http://www.w3.org/2000/01/rdf-schema#label");
        return x;
    }();
    return *w;
}

// The features a plug-in may require and still be accepted. Mapping, unmapping, options and the
// block length limit are passed to it on creation; in-place-broken is met by giving it separate
// output buffers.
const char* kSupportedFeatures[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                    LV2_BUF_SIZE__boundedBlockLength, LV2_CORE__inPlaceBroken,
                                    LV2_CORE__hardRTCapable};

bool Supported(const char* feature) {
    for (const char* f : kSupportedFeatures)
        if (std::strcmp(f, feature) == 0) return true;
    return false;
}

// Takes ownership of the node and frees it, so it is only for nodes that lilv hands over to the
// caller, not for those borrowed from a collection. Null or a node that is not a string gives an
// empty text.
std::string Text(LilvNode* node) {
    std::string s = node && lilv_node_is_string(node) ? lilv_node_as_string(node) : "";
    if (node) lilv_node_free(node);
    return s;
}

// Borrows the node, unlike Text. Null or a node that is not a number gives the fallback.
float Number(const LilvNode* node, float otherwise) {
    if (!node || !(lilv_node_is_float(node) || lilv_node_is_int(node))) return otherwise;
    return lilv_node_as_float(node);
}

// Fills the description and returns false with a reason in why if the bridge cannot host the
// plug-in. The URI and names are set before the first refusal, because ScanAll puts the URI into
// its message.
bool DescribeLv2(World& w, const LilvPlugin* p, Description* d, std::string* why) {
    d->kind = Kind::kLv2;
    d->uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
    d->name = Text(lilv_plugin_get_name(p));
    d->maker = Text(lilv_plugin_get_author_name(p));
    if (lilv_node_equals(lilv_plugin_class_get_uri(lilv_plugin_get_class(p)), w.instrument)) {
        *why = "an instrument";
        return false;
    }
    LilvNodes* required = lilv_plugin_get_required_features(p);
    LILV_FOREACH (nodes, i, required) {
        const char* f = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (!Supported(f)) {
            *why = std::string("needs ") + f;
            lilv_nodes_free(required);
            return false;
        }
    }
    lilv_nodes_free(required);
    {
        LilvNode* broken = lilv_new_uri(w.world, LV2_CORE__inPlaceBroken);
        // A plug-in that lists this feature, required or optional, must not get the same buffer as
        // input and output; Buffers then keeps separate outputs.
        d->inPlace = !lilv_plugin_has_feature(p, broken);
        lilv_node_free(broken);
        LilvNode* state = lilv_new_uri(w.world, LV2_STATE__interface);
        d->hasState = lilv_plugin_has_extension_data(p, state);
        lilv_node_free(state);
    }
    const uint32_t n = lilv_plugin_get_num_ports(p);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        Port q;
        // Each port is stored or the whole plug-in refused, so a port's index is also its place in
        // ports. Buffers relies on this when it indexes controls_.
        q.index = i;
        q.name = Text(lilv_port_get_name(p, port));
        const bool in = lilv_port_is_a(p, port, w.input);
        const bool optional = lilv_port_has_property(p, port, w.optional);
        if (lilv_port_is_a(p, port, w.audio)) {
            q.role = in ? PortRole::kAudioIn : PortRole::kAudioOut;
            ++(in ? d->audioIns : d->audioOuts);
        } else if (lilv_port_is_a(p, port, w.control)) {
            q.role = in ? PortRole::kControlIn : PortRole::kControlOut;
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(p, port, &def, &min, &max);
            q.min = Number(min, 0);
            q.max = Number(max, 1);
            // A missing default falls back to the minimum. The bounds are put in order first
            // because std::clamp requires the lower one not to exceed the upper, which plug-in
            // data need not respect.
            q.def = std::clamp(Number(def, q.min), std::min(q.min, q.max), std::max(q.min, q.max));
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            q.toggled = lilv_port_has_property(p, port, w.toggled);
            q.integer = lilv_port_has_property(p, port, w.integer);
            q.enumeration = lilv_port_has_property(p, port, w.enumeration);
            q.logarithmic = lilv_port_has_property(p, port, w.logarithmic);
            q.latency = !in && (lilv_port_has_property(p, port, w.reportsLatency) ||
                                lilv_port_has_property(p, port, w.latency));
            if (LilvNodes* units = lilv_port_get_value(p, port, w.unit)) {
                const LilvNode* u = lilv_nodes_get_first(units);
                // A unit given as a URI is looked up for its symbol, and that new node is freed by
                // Text. A unit given as plain text is borrowed from the collection, so it is
                // copied directly.
                if (u && lilv_node_is_uri(u)) q.units = Text(lilv_world_get(w.world, u, w.symbol, nullptr));
                else if (u && lilv_node_is_string(u)) q.units = lilv_node_as_string(u);
                lilv_nodes_free(units);
            }
            if (LilvScalePoints* points = lilv_port_get_scale_points(p, port)) {
                LILV_FOREACH (scale_points, j, points) {
                    const LilvScalePoint* sp = lilv_scale_points_get(points, j);
                    q.points.push_back({Number(lilv_scale_point_get_value(sp), 0),
                                        lilv_node_as_string(lilv_scale_point_get_label(sp))});
                }
                lilv_scale_points_free(points);
                // Ordered by value, since lilv's collection has no defined order.
                std::sort(q.points.begin(), q.points.end(),
                          [](const ScalePoint& a, const ScalePoint& b) { return a.value < b.value; });
            }
        } else if (lilv_port_is_a(p, port, w.atom)) {
            // A port of any other kind passes only if the plug-in allows it to stay unconnected;
            // Lv2Instance then connects it to null.
            q.role = in ? PortRole::kAtomIn : PortRole::kAtomOut;
        } else if (optional) {
            q.role = PortRole::kOptional;
        } else {
            *why = "has a port of a kind the bridge does not feed (" + q.name + ")";
            return false;
        }
        d->ports.push_back(std::move(q));
    }
    // The URI identifies the plug-in wherever its bundle is installed, so the class id does not
    // depend on the folder.
    d->clsid = ClassIdFor(Kind::kLv2, d->uri);
    return true;
}

// ---- LADSPA ---------------------------------------------------------------------------------

using LadspaEntry = const LADSPA_Descriptor* (*)(unsigned long);

// Works out the default a LADSPA port hints at. Low, middle and high lie at 25, 50 and 75 percent
// of the range, measured on a logarithmic scale if the port asks for one and both bounds are
// positive. Middle of 20 to 20000 is thus about 632, and 10010 on a linear scale. Without a hint
// it is the value nearest to 0 within the range: 1 for 1 to 10.
float LadspaDefault(LADSPA_PortRangeHintDescriptor h, float lo, float hi) {
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(h) && lo > 0 && hi > 0;
    auto mix = [&](float t) {
        return log ? std::exp(std::log(lo) * (1 - t) + std::log(hi) * t) : lo * (1 - t) + hi * t;
    };
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return mix(0.25f);
    case LADSPA_HINT_DEFAULT_MIDDLE: return mix(0.5f);
    case LADSPA_HINT_DEFAULT_HIGH: return mix(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0;
    case LADSPA_HINT_DEFAULT_1: return 1;
    case LADSPA_HINT_DEFAULT_100: return 100;
    case LADSPA_HINT_DEFAULT_440: return 440;
    default: return std::clamp(0.0f, std::min(lo, hi), std::max(lo, hi));
    }
}

// The nominal rate that rate-relative LADSPA bounds are shown at.
constexpr float kNominalRate = 48000;

// The LADSPA counterpart of DescribeLv2, with the same promises on ports, counts and why. Strings
// are copied, so the description does not depend on the library once this returns.
bool DescribeLadspa(const std::string& file, const LADSPA_Descriptor* l, Description* d, std::string* why) {
    d->kind = Kind::kLadspa;
    d->library = file;
    d->label = l->Label ? l->Label : "";
    d->name = l->Name ? l->Name : d->label;
    d->maker = l->Maker ? l->Maker : "";
    d->inPlace = !LADSPA_IS_INPLACE_BROKEN(l->Properties);
    for (unsigned long i = 0; i < l->PortCount; ++i) {
        const LADSPA_PortDescriptor pd = l->PortDescriptors[i];
        const LADSPA_PortRangeHint& hint = l->PortRangeHints[i];
        Port q;
        q.index = uint32_t(i);
        q.name = l->PortNames && l->PortNames[i] ? l->PortNames[i] : "";
        const bool in = LADSPA_IS_PORT_INPUT(pd);
        if (LADSPA_IS_PORT_AUDIO(pd)) {
            q.role = in ? PortRole::kAudioIn : PortRole::kAudioOut;
            ++(in ? d->audioIns : d->audioOuts);
        } else if (LADSPA_IS_PORT_CONTROL(pd)) {
            q.role = in ? PortRole::kControlIn : PortRole::kControlOut;
            const auto h = hint.HintDescriptor;
            // Rate-relative bounds are fractions of the sample rate: an upper bound of 0.5 becomes
            // 24000 here, whatever rate an instance later runs at.
            const float scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? kNominalRate : 1.0f;
            q.toggled = LADSPA_IS_HINT_TOGGLED(h);
            q.integer = LADSPA_IS_HINT_INTEGER(h);
            q.logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h);
            // A side without a bound gets a million in its direction, so that the range is finite
            // and LadspaDefault has numbers to work with.
            q.min = LADSPA_IS_HINT_BOUNDED_BELOW(h) ? hint.LowerBound * scale : (q.toggled ? 0 : -1e6f);
            q.max = LADSPA_IS_HINT_BOUNDED_ABOVE(h) ? hint.UpperBound * scale : (q.toggled ? 1 : 1e6f);
            // A toggled port is 0 or 1 whatever bounds it gives. This has to come before
            // LadspaDefault, which works from the final range.
            if (q.toggled) q.min = 0, q.max = 1;
            q.def = LadspaDefault(h, q.min, q.max);
            // LADSPA has no marking for a latency port; by convention it is a control output with
            // this name.
            q.latency = !in && q.name == "latency";
        } else {
            *why = "has a port of unknown kind";
            return false;
        }
        d->ports.push_back(std::move(q));
    }
    // Built from the file name without its folder, plus the label: "/usr/lib/ladspa/x.so" with
    // label "amp" gives the key "x.so:amp". The same library in another folder keeps its id, and
    // several effects in one library get different ones.
    d->clsid = ClassIdFor(Kind::kLadspa, file.substr(file.rfind('/') + 1) + ":" + d->label);
    return true;
}

// Accepts one input with one output, or two with two. It reads the counts that the describing
// functions add up, so it has to run after one of them has succeeded.
bool Runnable(const Description& d, std::string* why) {
    if (d.audioIns == 0 || d.audioOuts == 0) {
        *why = "has no audio input and output";
        return false;
    }
    if (d.audioIns != d.audioOuts || d.audioIns > 2) {
        *why = "has " + std::to_string(d.audioIns) + " audio inputs and " + std::to_string(d.audioOuts) +
               " outputs (mono and stereo effects only)";
        return false;
    }
    return true;
}

// ---- Instances --------------------------------------------------------------------------------

// A plug-in that runs in place reads and writes one buffer per channel: half the memory a
// block touches, which matters with dozens of chains running one after another.
class Buffers {
public:
    // Runs once, before ports are connected: the plug-in keeps pointers into these vectors, and
    // resizing them later would leave the pointers dangling. controls_ has a slot for each port,
    // audio ports included, so that a port's index is its slot.
    void Bind(const Description& d) {
        controls_.assign(d.ports.size(), 0.0f);
        for (const Port& p : d.ports) {
            controls_[p.index] = p.def;
            if (p.role == PortRole::kAudioIn) ins_.emplace_back(Instance::kMaxFrames, 0.0f);
            if (p.role == PortRole::kAudioOut) outs_.emplace_back(Instance::kMaxFrames, 0.0f);
        }
        // Without output buffers, Out falls back to the input of the same channel. A stereo
        // in-place effect thus has two buffers in place of four.
        if (d.inPlace && ins_.size() == outs_.size()) outs_.clear();
        bound_.assign(ins_.size(), nullptr);
    }
    // The caller's buffer when one is bound, else our own. As Out makes the same choice first,
    // both give the same memory for an in-place plug-in.
    float* In(size_t c) { return bound_[c] ? bound_[c] : ins_[c].data(); }
    float* Out(size_t c) { return bound_[c] ? bound_[c] : outs_.empty() ? ins_[c].data() : outs_[c].data(); }
    bool InPlace() const { return outs_.empty(); }
    // The channels the audio ports should be on; false when they are there already (or the
    // plug-in has buffers of its own for its outputs and keeps them).
    bool Rebind(float* const* channels) {
        // A plug-in with outputs of its own is never moved to the caller's buffers; its input has
        // to be copied to In and its result taken from Out.
        if (!InPlace()) return false;
        bool changed = false;
        for (size_t c = 0; c < bound_.size(); ++c) {
            // A null list returns each channel to our own buffers. Otherwise the list needs an
            // entry for each bound channel, and its buffers must stay valid until the next
            // rebinding.
            float* want = channels ? channels[c] : nullptr;
            changed |= bound_[c] != want;
            bound_[c] = want;
        }
        return changed;
    }
    std::vector<float> controls_;

private:
    std::vector<std::vector<float>> ins_, outs_;
    std::vector<float*> bound_;  // the caller's buffers the audio ports are on, null: our own
};

// Runs one LV2 plug-in. The options, features, control values and atom buffers the plug-in is
// pointed at are members, so the object must stay at its address; Instantiate keeps it on the
// heap.
class Lv2Instance final : public Instance {
public:
    Lv2Instance(const Description& d, const LilvPlugin* plugin, double rate) : plugin_(plugin), hasState_(d.hasState) {
        b_.Bind(d);
        const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
        const LV2_URID floatType = MapUri(nullptr, LV2_ATOM__Float);
        minBlock_ = 1;
        // A promise to the plug-in, and also the length of our own buffers: Run must not be given
        // more frames than this.
        maxBlock_ = int32_t(kMaxFrames);
        rate_ = float(rate);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                       intType, &minBlock_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                       intType, &maxBlock_};
        options_[2] = {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_PARAMETERS__sampleRate), sizeof(float),
                       floatType, &rate_};
        // A zeroed entry ends the option list, as the null pointer ends the feature list.
        options_[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        featureMap_ = {LV2_URID__map, &g_map};
        featureUnmap_ = {LV2_URID__unmap, &g_unmap};
        featureOptions_ = {LV2_OPTIONS__options, options_};
        featureBounded_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[] = {&featureMap_, &featureUnmap_, &featureOptions_, &featureBounded_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, rate, features);
        // A failed instantiation leaves the object without ports. Ok reports it, and Instantiate
        // then discards the object before another method is called.
        if (!instance_) return;
        sequenceType_ = MapUri(nullptr, LV2_ATOM__Sequence);
        chunkType_ = MapUri(nullptr, LV2_ATOM__Chunk);
        size_t in = 0, out = 0;
        for (const Port& p : d.ports) {
            void* where = nullptr;
            switch (p.role) {
            case PortRole::kAudioIn:
                // Remembers the port with its channel number, not its buffer, so that UseChannels
                // can look the buffer up again after a rebinding.
                audio_.emplace_back(p.index, in);
                where = b_.In(in++);
                break;
            case PortRole::kAudioOut:
                audio_.emplace_back(p.index, out);
                where = b_.Out(out++);
                break;
            case PortRole::kControlIn:
            case PortRole::kControlOut: where = &b_.controls_[p.index]; break;
            case PortRole::kAtomIn:
            case PortRole::kAtomOut:
                // 8192 bytes, held as 1024 64-bit words because atoms need 8-byte alignment. The
                // pointer handed out below stays good when atoms_ grows: the inner vectors are
                // moved, and their storage stays where it is.
                atoms_.emplace_back(kAtomBytes / sizeof(uint64_t), 0);
                atomRoles_.push_back(p.role);
                where = atoms_.back().data();
                break;
            case PortRole::kOptional: break;
            }
            lilv_instance_connect_port(instance_, p.index, where);
        }
        ResetAtoms();
    }
    ~Lv2Instance() override {
        if (instance_) {
            if (active_) lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    bool Ok() const { return instance_ != nullptr; }
    float* In(int c) override { return b_.In(size_t(c)); }
    float* Out(int c) override { return b_.Out(size_t(c)); }
    float* Control(uint32_t port) override { return &b_.controls_[port]; }
    float ControlOut(uint32_t port) const override { return b_.controls_[port]; }
    void Activate() override {
        // The flag makes repeated calls harmless: LV2 does not allow activating a plug-in that is
        // already active. The destructor uses it too, to deactivate before freeing.
        if (!active_) lilv_instance_activate(instance_);
        active_ = true;
    }
    void Deactivate() override {
        if (active_) lilv_instance_deactivate(instance_);
        active_ = false;
    }
    void Run(uint32_t frames) override {
        ResetAtoms();
        lilv_instance_run(instance_, frames);
    }
    void UseChannels(float* const* channels) override {
        if (!b_.Rebind(channels)) return;
        // Inputs and outputs alike go to In, which is right only because Rebind returns true for
        // in-place plug-ins alone. When the same buffers come again Rebind returns false and no
        // port is reconnected.
        for (size_t i = 0; i < audio_.size(); ++i) lilv_instance_connect_port(instance_, audio_[i].first, b_.In(audio_[i].second));
    }
    // The plug-in's own state (not its ports: the host keeps those), as Turtle text.
    std::string SaveState() override {
        // An empty result means there is no state to keep, or that lilv could not produce it.
        if (!hasState_) return {};
        const LV2_Feature* features[] = {&featureMap_, &featureUnmap_, nullptr};
        std::lock_guard<std::mutex> guard(g_worldLock);
        LilvState* state = lilv_state_new_from_instance(
            plugin_, instance_, &g_map, nullptr, nullptr, nullptr, nullptr,
            [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr,
            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (!state) return {};
        std::string text;
        if (char* t = lilv_state_to_string(TheWorld().world, &g_map, &g_unmap, state, kStateUri, nullptr)) {
            text = t;
            lilv_free(t);
        }
        lilv_state_free(state);
        return text;
    }
    // False means that the plug-in has no state interface, or that the text is empty or cannot be
    // parsed. True means that the state was handed to the plug-in; its acceptance is not checked.
    bool RestoreState(const std::string& text) override {
        if (!hasState_ || text.empty()) return false;
        const LV2_Feature* features[] = {&featureMap_, &featureUnmap_, nullptr};
        std::lock_guard<std::mutex> guard(g_worldLock);
        // The text names its terms by prefixes it does not declare: declared here (a later
        // declaration in the text would take over).
        const std::string turtle = std::string(kStatePrefixes) + text;
        LilvState* state = lilv_state_new_from_string(TheWorld().world, &g_map, turtle.c_str());
        if (!state) return false;
        // Without a function to set port values, the control ports keep what the host put there.
        lilv_state_restore(state, instance_, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        return true;
    }

private:
    static constexpr size_t kAtomBytes = 8192;
    // Input sequences empty, output sequences the whole buffer free, before every run.
    void ResetAtoms() {
        for (size_t i = 0; i < atoms_.size(); ++i) {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
            seq->body.unit = 0;
            seq->body.pad = 0;
            if (atomRoles_[i] == PortRole::kAtomIn) {
                seq->atom.type = sequenceType_;
                // A sequence without events still has its 8-byte body header, and the size counts
                // that but not the atom header.
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            } else {
                seq->atom.type = chunkType_;
                // For an output the size tells the plug-in how much it may write: 8192 less the
                // 8-byte atom header, 8184. The plug-in overwrites type and size as it runs, so
                // both have to be set anew each time.
                seq->atom.size = uint32_t(kAtomBytes - sizeof(LV2_Atom));
            }
        }
    }
    Buffers b_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    int32_t minBlock_, maxBlock_;
    float rate_;
    LV2_Options_Option options_[4];
    LV2_Feature featureMap_, featureUnmap_, featureOptions_, featureBounded_;
    std::vector<std::vector<uint64_t>> atoms_;
    std::vector<PortRole> atomRoles_;
    LV2_URID sequenceType_ = 0, chunkType_ = 0;
    std::vector<std::pair<uint32_t, size_t>> audio_;  // audio port index, its channel
    const LilvPlugin* plugin_;
    bool hasState_;
    static constexpr const char* kStateUri = "urn:vantorel:fxbridge:state";
    static constexpr const char* kStatePrefixes =
        "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";
};

class LadspaInstance final : public Instance {
public:
    // Takes a handle made by the plug-in (made first, so a plug-in that faults while being
    // made leaves nothing of ours behind).
    LadspaInstance(const Description& d, const LADSPA_Descriptor* l, LADSPA_Handle handle) : l_(l), handle_(handle) {
        b_.Bind(d);
        size_t in = 0, out = 0;
        for (const Port& p : d.ports) {
            LADSPA_Data* where = nullptr;
            switch (p.role) {
            case PortRole::kAudioIn:
                audio_.emplace_back(p.index, in);
                where = b_.In(in++);
                break;
            case PortRole::kAudioOut:
                audio_.emplace_back(p.index, out);
                where = b_.Out(out++);
                break;
            // Control ports of both directions are connected to their slot in controls_.
            // DescribeLadspa refuses other kinds, so only these are left here.
            default: where = &b_.controls_[p.index]; break;
            }
            l->connect_port(handle_, p.index, where);
        }
    }
    ~LadspaInstance() override {
        if (!handle_) return;
        // LADSPA wants an active instance deactivated before cleanup; for an inactive one this
        // does nothing.
        Deactivate();
        if (l_->cleanup) l_->cleanup(handle_);
    }
    float* In(int c) override { return b_.In(size_t(c)); }
    float* Out(int c) override { return b_.Out(size_t(c)); }
    float* Control(uint32_t port) override { return &b_.controls_[port]; }
    float ControlOut(uint32_t port) const override { return b_.controls_[port]; }
    void Activate() override {
        // activate, deactivate and cleanup are optional in LADSPA and may be null; run and
        // connect_port are not, and are called without a test.
        if (!active_ && l_->activate) l_->activate(handle_);
        active_ = true;
    }
    void Deactivate() override {
        if (active_ && l_->deactivate) l_->deactivate(handle_);
        active_ = false;
    }
    void Run(uint32_t frames) override { l_->run(handle_, frames); }
    void UseChannels(float* const* channels) override {
        if (!b_.Rebind(channels)) return;
        for (const auto& [port, channel] : audio_) l_->connect_port(handle_, port, b_.In(channel));
    }

private:
    std::vector<std::pair<uint32_t, size_t>> audio_;  // audio port index, its channel
    Buffers b_;
    const LADSPA_Descriptor* l_;
    LADSPA_Handle handle_ = nullptr;
    bool active_ = false;
};

// A LADSPA library stays loaded once an instance was made from it (unloading plug-in code
// that may have left threads or handlers behind is not safe).
const LADSPA_Descriptor* LadspaDescriptor(const Description& d) {
    void* lib = dlopen(d.library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) return nullptr;
    auto entry = reinterpret_cast<LadspaEntry>(dlsym(lib, "ladspa_descriptor"));
    if (!entry) return nullptr;
    // A LADSPA library numbers its effects from 0 and returns null past the last one. The search
    // goes by label, so it does not depend on the order of the effects in the library.
    for (unsigned long i = 0;; ++i) {
        const LADSPA_Descriptor* l = entry(i);
        if (!l) return nullptr;
        if (l->Label && d.label == l->Label) return l;
    }
}

}  // namespace

// Gives positions in ports, not values. Control outputs are left out, since the plug-in writes
// those itself.
std::vector<size_t> Description::Controls() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].role == PortRole::kControlIn) out.push_back(i);
    return out;
}

// Derives a class id from the plug-in's name alone, so the same plug-in gets the same id in each
// process without a stored table. The prefix separates LV2 from LADSPA keys. Changing the
// prefixes, the seeds or the way the bits are laid out would give the plug-ins new ids.
CLSID ClassIdFor(Kind kind, const std::string& key) {
    const std::string text = (kind == Kind::kLv2 ? "lv2:" : "ladspa:") + key;
    // Two 64-bit hashes supply the 128 bits. The seed of the second depends on the first, so b is
    // not simply a repeated.
    const uint64_t a = Fnv(text, 14695981039346656037ull), b = Fnv(text, 0x84222325cbf29ce4ull ^ a);
    CLSID id{};
    id.Data1 = uint32_t(a >> 32);
    id.Data2 = uint16_t(a >> 16);
    // The low 12 bits of the hash with 5 as the top digit, the version for name-based ids: 0x3ABC
    // becomes 0x5ABC.
    id.Data3 = uint16_t((a & 0x0FFF) | 0x5000);  // a name-derived id
    for (int i = 0; i < 8; ++i) id.Data4[i] = uint8_t(b >> (8 * i));
    // Sets the top two bits to binary 10, the standard variant of such ids: 0xFF becomes 0xBF and
    // 0x00 becomes 0x80.
    id.Data4[0] = uint8_t((id.Data4[0] & 0x3F) | 0x80);
    return id;
}

// Lists the paths a scan would look at, LADSPA libraries and entries of the LV2 folders, without
// loading any of them. The LV2 entries come in the order the folder gives them, so the list as a
// whole is not sorted.
std::vector<std::string> ScanInputs() {
    std::vector<std::string> inputs;
    for (const std::string& folder : LadspaFolders())
        for (const std::string& f : LibrariesIn(folder)) inputs.push_back(f);
    std::vector<std::string> lv2;
    if (const char* env = std::getenv("LV2_PATH"); env && *env) lv2 = SplitPath(env);
    else if (const char* home = std::getenv("HOME")) lv2 = {std::string(home) + "/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"};
    for (const std::string& folder : lv2)
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') inputs.push_back(folder + "/" + e->d_name);
            closedir(d);
        }
    return inputs;
}

// Describes the installed effects that Runnable accepts. If skipped is given, it receives a line
// with the reason for each plug-in or library left out; null is allowed.
std::vector<Description> ScanAll(std::vector<std::string>* skipped) {
    std::vector<Description> out;
    {
        // Covers the LV2 part only. The LADSPA part does not touch the lilv world, and loading its
        // libraries can take long.
        std::lock_guard<std::mutex> guard(g_worldLock);
        World& w = TheWorld();
        const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
        LILV_FOREACH (plugins, i, plugins) {
            Description d;
            std::string why;
            if (DescribeLv2(w, lilv_plugins_get(plugins, i), &d, &why) && Runnable(d, &why)) out.push_back(std::move(d));
            else if (skipped) skipped->push_back("LV2 " + d.uri + ": " + why);
        }
    }
    for (const std::string& folder : LadspaFolders())
        for (const std::string& file : LibrariesIn(folder)) {
            void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            auto entry = lib ? reinterpret_cast<LadspaEntry>(dlsym(lib, "ladspa_descriptor")) : nullptr;
            if (!entry) {
                if (skipped) skipped->push_back("LADSPA " + file + ": not a LADSPA library");
                if (lib) dlclose(lib);
                continue;
            }
            // Normally ends at the null descriptor; the limit stops a library that never returns
            // one.
            for (unsigned long i = 0; i < 4096; ++i) {
                const LADSPA_Descriptor* l = entry(i);
                if (!l) break;
                Description d;
                std::string why;
                if (DescribeLadspa(file, l, &d, &why) && Runnable(d, &why)) out.push_back(std::move(d));
                else if (skipped) skipped->push_back("LADSPA " + file + " " + d.label + ": " + why);
            }
            dlclose(lib);
        }
    return out;
}

// Describes a single plug-in by the same rules as ScanAll, without scanning the LADSPA folders.
// The label is used for LADSPA only, where one library may hold several effects. On false, d may
// be partly filled and must not be used.
bool DescribeOne(Kind kind, const std::string& uriOrLibrary, const std::string& label, Description* d) {
    std::string why;
    if (kind == Kind::kLv2) {
        std::lock_guard<std::mutex> guard(g_worldLock);
        World& w = TheWorld();
        LilvNode* uri = lilv_new_uri(w.world, uriOrLibrary.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
        lilv_node_free(uri);
        return plugin && DescribeLv2(w, plugin, d, &why) && Runnable(*d, &why);
    }
    Description probe;
    probe.library = uriOrLibrary;
    probe.label = label;
    const LADSPA_Descriptor* l = LadspaDescriptor(probe);
    return l && DescribeLadspa(uriOrLibrary, l, d, &why) && Runnable(*d, &why);
}

// Makes an instance ready for Activate, or returns null if the plug-in is gone or refuses to
// start. The description has to come from a successful scan, since buffers and connections are
// laid out from its ports.
std::unique_ptr<Instance> Instantiate(const Description& d, double rate) {
    if (d.kind == Kind::kLadspa) {
        const LADSPA_Descriptor* l = LadspaDescriptor(d);
        if (!l) return nullptr;
        LADSPA_Handle handle = l->instantiate(l, static_cast<unsigned long>(rate));
        if (!handle) return nullptr;
        return std::make_unique<LadspaInstance>(d, l, handle);
    }
    const LilvPlugin* plugin = nullptr;
    {
        // Held for the lookup only. The plugin found belongs to the world, which is never freed,
        // so it can be used after the lock is released.
        std::lock_guard<std::mutex> guard(g_worldLock);
        World& w = TheWorld();
        LilvNode* uri = lilv_new_uri(w.world, d.uri.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
        lilv_node_free(uri);
    }
    if (!plugin) return nullptr;
    auto inst = std::make_unique<Lv2Instance>(d, plugin, rate);
    if (!inst->Ok()) return nullptr;
    return inst;
}

}  // namespace fxbridge
