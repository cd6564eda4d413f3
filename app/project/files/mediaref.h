// Media references: the media list's record with its stream properties, the save paths of
// a media file, and Media_ResolvePath, the one search by which every stored media path is
// found again after a project moved (paths written on Windows with backslashes and drive
// letters included). UI thread or the load worker (lock owner).
#pragma once

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"

// Separator-neutral path helpers: '/' and '\\' both end a folder.
const char* Media_FileNamePart(const char* path);
bool Media_HasFolderPart(const char* path);
// The folder of a path with its trailing separator (empty when none).
void Media_FolderOf(const char* path, char* folder, size_t size);

// The media path and source path a record stores (bare names while saving as an archive).
// Stores the full name as the media's source path when it had none.
void Media_BuildSavePaths(tKWMEDIA* media, const tKWPROJECT* project, char* mediaPath, char* sourcePath);

HRESULT Media_ResolvePath(char* path, const char* projectFile, const char* fromBase, const char* toBase,
                          const char* sourcePath);
// Resolves against the project and completes a path still without a folder (source path when
// given, else the project's folder plus the name, which then also becomes the source path).
void Media_ResolveAndComplete(const tKWPROJECT* project, char* path, char* sourcePath);
// The same with the moved bases given (empty: the project's own file alone).
void Media_ResolveAndCompleteWith(const tKWPROJECT* project, const char* fromBase, const char* toBase, char* path,
                                  char* sourcePath);

// Most streams a media reference may give one media, and the highest ordinal it may name plus
// one: far more than any real file has, so a made-up reference costs little.
constexpr LONG KWMEDIA_MAX_REFSTREAMS = 256;

HRESULT Media_Persist(tKWMEDIA* media, const tKWPROJECT* project, IStream* stream);
HRESULT Media_CreateFromStream(IStream* stream, tKWMEDIAPOOL* pool, tKWMEDIA** out, const char* projectFile,
                               const char* fromBase, const char* toBase, BOOL restore10, BOOL restore80);
HRESULT Media_RestoreStreamProps(IStream* stream, tKWMEDIA* media, BOOL restore10, BOOL restore80);
