// What the Beatmapper and the clip views need of the shell and the transport front end: the
// media preview, the metronome, the main view's tempo and the frame, installed at start-up.
#pragma once

void BeatMapperShell_Install();
