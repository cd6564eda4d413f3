// Internals of the registry store shared by its units: the in-memory key tree, the text
// form of a hive file, and the hive store that keeps each tree in step with its file.
// Not for use outside platform/ (tests may include it for the store's test hooks).
// Load: settings reads and writes of a desktop program, a few hundred per second at most.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kwplat::reg {

struct Value {
    std::string name;  // as written; compared without regard to ASCII case
    DWORD type = 0;
    std::string data;  // the bytes exactly as stored
};

struct Key {
    std::string name;    // as created (case kept)
    std::string folded;  // lower-case form, the order and lookup key
    bool isVolatile = false;
    FILETIME lastWrite{};
    std::vector<std::unique_ptr<Key>> subkeys;  // sorted by folded name
    std::vector<Value> values;                  // in creation order

    Key* FindSub(std::string_view name) const;
    // Adds a sub key (sorted place); the caller has checked that none of that name exists.
    Key* AddSub(std::string_view name);
    bool RemoveSub(std::string_view name);
    Value* FindValue(std::string_view name);
    bool RemoveValue(std::string_view name);
    void Touch();
};

// Keys nest at most this deep; deeper paths (from a caller or a file) are refused, which
// also bounds the recursion of saving and freeing a tree.
constexpr size_t kMaxKeyDepth = 512;

std::string FoldName(std::string_view name);
bool NamesEqual(std::string_view a, std::string_view b);

// Text form of one hive: persistent keys only (volatile keys and everything below them are
// left out). Every value's bytes survive a round trip exactly.
std::string SerializeHive(const Key& root);
// Fills an empty root from text; false (with a reason naming the line) when the text is not
// a hive file.
bool ParseHive(std::string_view text, Key& root, std::string* error);

// ---- The hive store --------------------------------------------------------------------

enum Hive { kClassesRoot = 0, kCurrentUser, kLocalMachine, kUsers, kHiveCount };

// Every registry operation of the process runs under this lock.
std::mutex& StoreLock();

// Brings the hive's tree up to date with its file (cheap when unchanged) and answers it;
// null with *error set when the file cannot be read. StoreLock must be held.
Key* ReadHive(Hive hive, LONG* error);

// Runs a change under the cross-process lock of the hive: the tree is refreshed from the
// file first, then 'change' runs; when it succeeds and sets *persist, the hive is saved.
// A failed save makes the next access reload the file, so memory never differs from disk.
// StoreLock must be held.
template <class F>
LONG ChangeHive(Hive hive, F&& change);

// Implementation detail of ChangeHive.
class HiveChange {
public:
    virtual ~HiveChange() = default;
    virtual LONG Apply(Key& root, bool* persist) = 0;
};
LONG ChangeHiveImpl(Hive hive, HiveChange& change);

// The write group behind RegBeginWriteGroup/RegEndWriteGroup. StoreLock must be held.
void BeginWriteGroup();
LONG EndWriteGroup();

template <class F>
LONG ChangeHive(Hive hive, F&& change) {
    struct Adapter : HiveChange {
        explicit Adapter(F& f) : f_(f) {}
        LONG Apply(Key& root, bool* persist) override { return f_(root, persist); }
        F& f_;
    };
    Adapter adapter(change);
    return ChangeHiveImpl(hive, adapter);
}

// Test hooks: a function run after the temporary file of a save is written and synced and
// before it replaces the hive file (a test ends the process there to stand for a crash);
// and forgetting every loaded tree (and any open write group, as a forked child must) so that
// the next access reads the files afresh.
PLATFORM_API void SetSaveHookForTesting(void (*hook)(const char* tempPath));
PLATFORM_API void ForgetHivesForTesting();

}  // namespace kwplat::reg
