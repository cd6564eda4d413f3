// Private parts of the clipboard: the snapshot of the user's clipboard as the shared store
// holds it, the store's file and lock, and the link by which one process asks another to
// render a delayed format or tells it that it lost the clipboard. Only clipboard*.cpp use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace kwplat::clip {

struct Entry {
    UINT id = 0;       // this process's id of the format
    std::string name;  // registered formats: the name, which is what crosses processes
    bool delayed = false;
    std::vector<uint8_t> bytes;
};

struct Snapshot {
    uint32_t seq = 0;
    uint32_t ownerPid = 0;
    uint64_t ownerHwnd = 0;   // meaningful in the owner's process only
    std::string desktopText;  // the text last handed to the desktop clipboard
    std::vector<Entry> entries;
};

// The store: a private folder of the user (mode 0700, owned by the user), a lock file and the
// clipboard file. False when no safe folder exists; the clipboard then stays in the process.
bool StoreLock();  // blocks briefly while another process holds it; false when it stays held
void StoreUnlock();
bool StoreRead(Snapshot& out);  // an absent or damaged file reads as an empty clipboard
bool StoreWrite(const Snapshot& snap);
uint32_t StoreSequence();

// Parses and writes the file's bytes (little-endian, field by field).
bool Decode(const uint8_t* p, size_t n, Snapshot& out);
std::vector<uint8_t> Encode(const Snapshot& snap);

// Inter-process requests. The listener runs in a process that owns the clipboard.
void EnsureListener();
bool RemoteRender(uint32_t pid, const std::string& formatName, UINT standardId, std::vector<uint8_t>& out);
void RemoteLostOwnership(uint32_t pid);
// How long RemoteRender waits for the whole answer (tests shorten it).
void SetRemoteAnswerLimit(int milliseconds);

// Called by the listener thread (in the owner's process).
bool ServeRender(UINT format, std::vector<uint8_t>& out);
void ServeLostOwnership();

// Format names shared by both halves.
UINT FormatIdOfName(const std::string& name);  // registers it when new
std::string FormatNameOf(UINT id);               // empty for standard formats

}  // namespace kwplat::clip
