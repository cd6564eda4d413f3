// Whole-file locks that tell whether the process owning a lock file still runs. Kept apart
// from the platform headers, whose names clash with the system's lock constants. Any thread.
#pragma once

// Creates path and locks it for the life of the process (or until released); false when it
// cannot.
bool OwnerLock_Hold(const char* path);
// Removes path and lets go of this process's lock on it (a run that ends leaves no file).
void OwnerLock_Release(const char* path);
// True when nobody holds path's lock (its owner ended); the lock file is then removed.
bool OwnerLock_IsAbandoned(const char* path);
// True when path exists and a holder (this process included) has its lock; nothing changes.
bool OwnerLock_IsHeld(const char* path);
