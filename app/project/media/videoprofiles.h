// Video media profiles: the INI file "Trel Video.Profiles" beside the program whose numbered
// entries supply the video format attributes (field order, pixel aspect, alpha, gamma) that a
// file reader does not report, matched by format id, name, size, frame rate and depth. Owns
// reading, parsing, matching and applying; the file is only read. Any thread.
#pragma once

#include "app/project/media/videoservices.h"

struct VideoMediaProfile {
    GUID formatId;           // all zero: any
    char name[KW_NAME_MAX];  // empty: any
    LONG width;
    LONG height;        // 0: any
    double frameRate;   // 0: any
    LONG bitsPerPixel;  // 0: any
    LONG fieldOrder;
    double pixelAspect;
    LONG alphaMode;
    double gamma;
};

const char* VideoProfiles_GetPath();
// Replaces the path worked out from the program's folder (null: back to that path).
void VideoProfiles_SetPathForTests(const char* path);
LONG VideoProfiles_Count();
HRESULT VideoProfiles_Read(LONG n, VideoMediaProfile* out);
HRESULT VideoProfiles_Parse(const char* key, const char* attributes, VideoMediaProfile* out);
// 0 and the entry number of the match (the highest-numbered); 1 when none matches.
LONG VideoProfiles_Find(const VideoMediaProfile* query, LONG* n);
void VideoProfiles_Apply(VideoFormatInfo* info, const GUID* formatId, const char* name, LONG width, LONG height,
                         double frameRate, LONG bitsPerPixel);
