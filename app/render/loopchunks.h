// The loop chunk ('trel') and stretch marker chunk ('strc') of WAVE files: reading them
// with every size, count and offset checked, writing them, the format and length of a WAVE
// file's audio, and storing a loop chunk in an existing file without risking its data.
// Not the RIFF/Wave64 chunk library of the kernel (this unit scans chunks itself for now).
// Loader and save paths only; never on a rendering thread.
#pragma once

#include <cstdint>

#include "app/render/loopchunkfile.h"
#include "app/render/loopinfo.h"

constexpr HRESULT KWE_READ = static_cast<HRESULT>(0x8004E008u);       // read failed, short or inconsistent
constexpr HRESULT KWE_WRITE = static_cast<HRESULT>(0x8004E009u);      // write failed
constexpr HRESULT KWE_NOTWAVE = static_cast<HRESULT>(0x8004E00Bu);    // not a RIFF WAVE file
constexpr HRESULT KWE_BADFORMAT = static_cast<HRESULT>(0x8004E016u);  // unsupported sample format
constexpr HRESULT KWE_TOOLARGE = static_cast<HRESULT>(0x800700DFu);   // a file past 4 GiB

constexpr uint32_t KWLOOPCHUNK_SIZE = 24;
constexpr uint32_t KWSTRCHEADER_SIZE = 28;
constexpr uint32_t KWSTRCRECORD_SIZE = 32;

HRESULT LoopInfo_CheckWaveFile(LoopChunkFile* file, uint32_t* riffSize);
// 1 when the file has no loop chunk (defaults and the estimate from the length), 0 when read.
HRESULT LoopInfo_ReadChunk(LoopChunkFile* file, tKWLOOPCHUNK* head, uint32_t* tempo, int positioned);
// The file stands at the body of a 'strc' chunk of `chunkSize` bytes.
HRESULT LoopInfo_ReadStretchChunk(LoopChunkFile* file, uint32_t chunkSize, tKWSTRETCHMARKERS* set,
                                  uint32_t* consumed);
HRESULT LoopInfo_ReadChunks(LoopChunkFile* file, tKWLOOPCHUNK* head, int* foundLoop, tKWSTRETCHMARKERS* set,
                            int* foundMarkers);
HRESULT LoopInfo_ReadWaveFormat(LoopChunkFile* file, WAVEFORMATEX* format, uint32_t* frames, uint32_t* dataOffset);
// LoopInfo_ReadWaveFormat, and for files that are not WAVE the uncompressed AIFF/AIFC form
// (big-endian tags 0xFE01/0xFE02); *isAiff is 1 when the AIFF reader gave the format.
HRESULT LoopInfo_ReadAudioFormat(LoopChunkFile* file, WAVEFORMATEX* format, uint32_t* frames, uint32_t* dataOffset,
                                 int* isAiff);
// 1 when the RIFF file holds a 'WVPL' list (a wave pool of embedded media); *position is the
// list's first entry and *entries the entries it holds whole (either may be null).
int LoopInfo_FindWavePoolList(LoopChunkFile* file, uint64_t* position, uint32_t* entries);
int LoopInfo_IsSupportedWaveTag(uint16_t tag);
int LoopInfo_IsSupportedWaveFormat(const WAVEFORMATEX* format);

HRESULT LoopInfo_WriteChunk(LoopChunkFile* file, const tKWLOOPCHUNK* head, uint32_t* written);
HRESULT LoopInfo_WriteStretchChunk(LoopChunkFile* file, const tKWSTRETCHMARKERS* set, int withHeader,
                                   uint32_t* written);
HRESULT LoopInfo_WriteChunks(LoopChunkFile* file, const tKWLOOPCHUNK* head, const tKWSTRETCHMARKERS* set,
                             uint32_t* written);
// Stores the loop chunk: a 24-byte chunk is rewritten in place; otherwise a new chunk is
// appended and made durable before the old one becomes JUNK, so a failed write leaves the
// file as it was.
HRESULT LoopInfo_UpdateChunkInFile(LoopChunkFile* file, const tKWLOOPCHUNK* head);
