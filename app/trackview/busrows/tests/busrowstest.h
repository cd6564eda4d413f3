// What the bus row tests share: memory streams as bytes and back, and envelope points.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app/project/document/current.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvtypes.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "app/trackview/envelopes/envelope.h"

namespace busrowstest {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::StreamOf;

inline EnvelopePoint Point(LONGLONG ticks, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = curve;
    return p;
}

// What the rows read of a view, read from its record as the track view does.
inline const BusRowsViewAccess kViewFields = {
    [](const TrackViewWnd* view) { return view->project; },
    [](const TrackViewWnd* view) { return view->cursor; },
    [](const TrackViewWnd* view) { return view->hwnd; },
};

// A current project with its engine mixer, the given buses (each its routing word), the main
// view and every bus's row record.
struct ProjectWithRows : ::testing::Test {
    TrackViewWnd mainView{};
    MixerRig engine;
    tKWPROJECT* p = nullptr;

    void Open(std::vector<LONG> routing) {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetCurrent(p);
        p->mixerProps.busCount = LONG(routing.size());
        for (size_t i = 0; i < routing.size(); ++i) p->mixerProps.busRouting[i] = routing[i];
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        BusRows_InstallViewAccess(&kViewFields);
        TrackView_SetMainView(&mainView);
        ASSERT_EQ(TrackView_EnsureBusClients(&mainView), S_OK);
    }
    void TearDown() override {
        TrackView_SetMainView(nullptr);
        BusRows_InstallViewAccess(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
};

}  // namespace busrowstest
