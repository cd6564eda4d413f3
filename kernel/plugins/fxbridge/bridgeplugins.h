// The installed LV2 and LADSPA effects as the bridge sees them: one description per plug-in
// (its ports, names and the class id it is offered under), found by scanning, and one running
// instance per audio channel set. Scanning reads LV2 bundles' data only; a LADSPA library has
// to be loaded to be described.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"

namespace fxbridge {

enum class Kind { kLv2, kLadspa };

enum class PortRole { kAudioIn, kAudioOut, kControlIn, kControlOut, kAtomIn, kAtomOut, kOptional };

struct ScalePoint {
    float value;
    std::string label;
};

struct Port {
    uint32_t index = 0;
    PortRole role = PortRole::kOptional;
    std::string name;
    std::string units;
    float min = 0, max = 1, def = 0;
    bool toggled = false, integer = false, enumeration = false, logarithmic = false;
    bool latency = false;  // a control output that reports the plug-in's delay in frames
    std::vector<ScalePoint> points;
};

struct Description {
    Kind kind = Kind::kLv2;
    std::string uri;      // LV2: the plug-in's URI
    std::string library;  // LADSPA: the library's path
    std::string label;    // LADSPA: the plug-in's label in that library
    std::string name;
    std::string maker;
    std::vector<Port> ports;
    int audioIns = 0, audioOuts = 0;
    // The plug-in may read its inputs and write its outputs in the same buffers (most do; one
    // that says it cannot gets buffers of its own for each).
    bool inPlace = true;
    // An LV2 plug-in that keeps state of its own beyond its ports (saved with the control values).
    bool hasState = false;
    CLSID clsid{};
    // The control inputs in port order: what the host sees as parameters 0..n-1.
    std::vector<size_t> Controls() const;
};

// The class id a plug-in is offered under: stable across runs and machines, from its URI or
// its library's file name and label.
CLSID ClassIdFor(Kind kind, const std::string& key);

// Every effect of the LV2 bundles (LV2_PATH, else the system's) and the LADSPA folders
// (LADSPA_PATH, else the system's) that the bridge can run; `skipped` gets a line per plug-in
// left out and why.
std::vector<Description> ScanAll(std::vector<std::string>* skipped);

// One plug-in, described again from what its registration kept: an LV2 URI, or a LADSPA
// library and label. False when it is gone or can no longer be run.
bool DescribeOne(Kind kind, const std::string& uriOrLibrary, const std::string& label, Description* d);

// The LADSPA library files that a scan reads (their names and times make the registration's
// stamp) and the LV2 bundle folders.
std::vector<std::string> ScanInputs();

// One plug-in instance: created at a rate, its ports bound to buffers of its own, run on up
// to kMaxFrames frames at a time with the caller's control values.
class Instance {
public:
    static constexpr uint32_t kMaxFrames = 1024;
    virtual ~Instance() = default;
    // The first audio input and output buffers (channels in port order), kMaxFrames each; the
    // same buffer for a channel's input and output when the plug-in runs in place.
    virtual float* In(int channel) = 0;
    virtual float* Out(int channel) = 0;
    // The control input values, by port index (only the control inputs are read).
    virtual float* Control(uint32_t port) = 0;
    virtual float ControlOut(uint32_t port) const = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Run(uint32_t frames) = 0;
    // A plug-in that runs in place: its audio ports on the caller's channel buffers (kMaxFrames
    // each, one per audio input) from the next run on, or back on its own with null. Between
    // runs only; a no-op when they are already there. In and Out then give these buffers.
    virtual void UseChannels(float* const* channels) = 0;
    // The plug-in's own state beyond its ports, as text; empty when it keeps none. Restoring it
    // is for an instance that is not running (made, not yet active); false when it did not take.
    virtual std::string SaveState() { return {}; }
    virtual bool RestoreState(const std::string&) { return false; }
};

std::unique_ptr<Instance> Instantiate(const Description& d, double rate);

}  // namespace fxbridge
