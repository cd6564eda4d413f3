// The project-level records: project header, tempo map header, tempo change event and the
// project video, with the save flags that make every path record store bare file names.
// Writers always write the newest size; readers accept the listed older sizes.
// Used by the project file, the undo snapshots and the clipboard through the dispatchers.
#pragma once

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"

constexpr DWORD KWPROJ_HEADER_VERSION = 0x00010004;
constexpr DWORD KWPROJ_HEADER_SIZE = 112;

// Set while a project is saved as an archive or with all its media copied beside it.
extern BOOL Save_ArchiveFlag;
extern BOOL Save_CopyMediaFlag;
// True when path records hold bare file names for this project.
bool ProjFile_StoresBareNames(const tKWPROJECT* project);

HRESULT Project_PersistHeader(tKWPROJECT* project, IStream* stream, BOOL deep);
HRESULT Project_CreateHeader(IStream* stream, BOOL deep, tKWPROJECT* project, BOOL* olderVersion);

HRESULT TempoMap_Persist(const KwTrel_TempoMap* map, IStream* stream);
HRESULT TempoMap_Create(IStream* stream, tKWPROJECT* project);
HRESULT TempoEvent_Persist(const KwTrel_TempoEvent* change, IStream* stream);
HRESULT TempoEvent_Create(IStream* stream, tKWLIST* list, LONG index);

HRESULT ProjectVideo_Persist(const tKWPROJECTVIDEO* video, IStream* stream);
HRESULT ProjectVideo_Create(IStream* stream, tKWPROJECT* project, BOOL set);
// The video's effects: the element count, then each element with its plug-in state and its
// keyframes. Reading replaces the project's effects; an effect whose plug-in is missing is
// left out (S_FALSE), the others still load.
HRESULT ProjectVideo_PersistEffects(const tKWPROJECTVIDEO* video, IStream* stream);
HRESULT ProjectVideo_CreateEffects(IStream* stream, tKWPROJECT* project);
