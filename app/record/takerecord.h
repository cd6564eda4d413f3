// The take writer behind the record callback: one take at a time, written as a RIFF WAVE
// file (Wave64 above a size preference) with a 512-byte header and the data from byte 512.
// The record thread only copies blocks into buffers and hands full ones over; a writer thread
// creates the file, writes the buffers and the final header, so a slow disk never stalls
// recording. The file is created exclusively (an existing name gets the next free number)
// and starts with a header that marks its length as unknown: a take cut short by a crash is
// found and finished by TakeRecord_RecoverTake on its next open.
#pragma once

#include <string>

#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWPROJECT;

// What a take keeps of the recorded channels: modes 1 to 3 write one channel.
constexpr LONG KWTAKE_AS_RECORDED = 0;
constexpr LONG KWTAKE_FIRST_CHANNEL = 1;
constexpr LONG KWTAKE_SECOND_CHANNEL = 2;
constexpr LONG KWTAKE_MIX_TO_MONO = 3;

constexpr DWORD KWTAKE_HEADER_BYTES = 512;
constexpr HRESULT KWTAKE_E_NOFILE = static_cast<HRESULT>(0x8004E007u);     // cannot create or reopen
constexpr HRESULT KWTAKE_E_WRITE = static_cast<HRESULT>(0x8004E009u);      // a write failed
constexpr HRESULT KWTAKE_S_NOTAKE = static_cast<HRESULT>(0x0004E001u);     // no take is open

struct KwTakeSettings {
    LONGLONG bufferTime = 20000000;           // 100 ns per write buffer
    ULONGLONG riff64Bytes = 2000000000ull;    // "Bytes Before Writing RIFF64"
};

// Starts a take of the recorded format (the mixer properties' record format) at fileName, or
// at the next free "name (n).ext" when that exists. The file is made on the writer thread;
// a failure there shows in TakeRecord_Stop's result.
HRESULT TakeRecord_StartWithFormat(const char* fileName, LONG mode, const WAVEFORMATEX* recorded,
                                   const KwTakeSettings& settings);
// The same with the project's mixer properties' record format.
HRESULT TakeRecord_Start(tKWPROJECT* owner, const char* fileName, LONG mode);
// The writer's own answer to the take's begin (message 46): nothing to do there, 0; the record
// callback starts the take itself.
LONG TakeRecord_IgnoreMessage();
// A recorded block (message 48): length bytes at the engine position.
void TakeRecord_OnData(const void* data, DWORD length, LONGLONG position);
// Recording ends (message 42): the frames received so far.
LONGLONG TakeRecord_OnPosition();
// The recorded time (100 ns).
LONGLONG TakeRecord_GetElapsed();
// The first engine position of the take (-1 before its first block).
LONGLONG TakeRecord_FirstPosition();
// True once a write of this take failed.
BOOL TakeRecord_HasWriteFault();
// The name the take is written under.
std::string TakeRecord_FileName();
// Writes what is buffered and the final header, trims the file and ends the writer. A take
// without data is deleted. KWTAKE_S_NOTAKE when none runs.
HRESULT TakeRecord_Stop();
// Ends the running take as TakeRecord_Stop does and keeps it; with keep FALSE the finished
// take is deleted too (the user cancelled the recording and asked for its file to go).
// KWTAKE_S_NOTAKE when no take is open.
HRESULT TakeRecord_CloseTake(BOOL keep);
// Discards the last take: its media (found by the take's file name) has its reader released
// and leaves the project's pool (fromProject) or the process-wide pool under the project's
// writer lock, then the file is deleted. A take is never deleted while a pool still holds
// it (a track plays it, another project uses it): KWMEDIA_E_INUSE and the file stays.
// A take still being written is ended first. KWTAKE_S_NOTAKE when there is no take.
HRESULT TakeRecord_DiscardTake(tKWPROJECT* project, BOOL fromProject);

// The final 512-byte header for a take of dataBytes in format (Wave64 above riff64Bytes).
void TakeRecord_BuildHeader(BYTE* header, const WAVEFORMATEX& format, ULONGLONG dataBytes, ULONGLONG riff64Bytes);
// Finishes a take whose header still marks its length unknown (the writer did not end it):
// its data runs to the last whole frame of the file. S_FALSE when the file is no such take.
HRESULT TakeRecord_RecoverTake(const char* path, ULONGLONG riff64Bytes = 2000000000ull);
// Hands the recovery to the media layer, which runs it on every file it opens (the program's
// start-up and the tests that need it).
void TakeRecord_InstallRecovery();
