// The record calls of the transport front end, over the engine's exported transport: the take
// is named in the mixer client context, then the transport records from the start with the
// project's length as the end. The shell installs them into the record dialog's table. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

HRESULT RecordTransport_StartRecord(tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start,
                                    LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn,
                                    BOOL playWhileRecording, BOOL recordFlags, BOOL punch);
HRESULT RecordTransport_StopRecord(tKWPROJECT* project, int full, int ignored, int midi);
HRESULT RecordTransport_StartRecMonitor(int keepInputs);
HRESULT RecordTransport_StopRecMonitor(int keepInputs);
