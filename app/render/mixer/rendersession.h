// Render sessions: the engine mixer taken off the device to render the project into a file.
// Selected sub buses that feed the mix are routed to hardware output 0 for the render (so each
// can be rendered on its own) and routed back when the session ends; the play loop is switched
// off for the render. UI thread.
#pragma once

#include "app/render/mixer/projmixer.h"

struct IKwReadAudioStream;

// Bus mask: bit 0 the master, bit n + 1 sub bus n (0-based); all ones: the whole mix.
constexpr DWORD KWRENDER_ALLBUSES = 0xFFFFFFFFu;

// Opens the mixer's render path with the project's mixer callback (E_UNEXPECTED without one,
// S_OK without effect while a session is open; `format` is the render format) and, when the
// project has a MIDI output callback, the mixer's MIDI outputs with it; a failure closes both.
HRESULT ProjMixer_BeginRenderSession(tKWPROJECT* project, IKWMixer* mixer, WAVEFORMATEX* format, DWORD busMask);
// Unprepares the mixer, routes the selected buses, begins the session, sets the render's
// end and the loop (switched off) and opens the render's run at `start` (the play path and
// the soft synths' MIDI outputs); any failure after that ends the session again.
HRESULT ProjMixer_PrepareRender(tKWPROJECT* project, WAVEFORMATEX* format, LONGLONG start, LONGLONG length,
                                DWORD busMask);
// Leaves the render (its run stopped, both paths closed), routes the selected buses back and prepares the
// mixer for play again.
HRESULT ProjMixer_EndRenderSession(tKWPROJECT* project, DWORD busMask);
// A read stream over the mix of the active mixer prepared for rendering (the engine's stream
// arguments), whose reads render through the project's mixer callback. E_UNEXPECTED without an
// active mixer or while it is not prepared for rendering.
HRESULT ProjMixer_CreateBusRenderStream(tKWPROJECT* project, IKwReadAudioStream** out, DWORD bus, DWORD flags,
                                        LONGLONG start, LONGLONG length, const WAVEFORMATEX* format, DWORD reserved,
                                        LONGLONG clientValue);
