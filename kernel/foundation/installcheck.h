// The list of every table through which a lower layer calls up (a table of function pointers
// the lower layer declares and the program's start-up fills): each declaring file adds its
// table here as it is loaded, with a name and a probe of its slots, so that a check of the
// started program walks them all and a new table cannot be left out of it.
// Registration only lists a table: it installs nothing and changes no answer of a forwarder.
// Registered while the process loads (static initialisation); read on the UI thread.
#pragma once

#include <cstring>
#include <initializer_list>

#include "kernel/foundation/kwbase.h"

// Copies the table's slots as they stand (up to `max`) and answers how many the table has;
// -1 when no table is installed at all.
using KwInstallProbe = int (*)(const void** slots, int max);

struct KwInstallTable {
    const char* name;
    KwInstallProbe probe;
    // Slots the program leaves empty on purpose (bit n: slot n), the forwarder's own answer
    // standing; every bit set: the whole table.
    unsigned long long leftEmpty;
};

constexpr unsigned long long kKwInstallLeftAll = ~0ull;

// Adds a table to the list (kept for the life of the process); its index.
KWAPI int KwInstallCheck_Register(const char* name, KwInstallProbe probe, unsigned long long leftEmpty = 0);
KWAPI int KwInstallCheck_Count();
// Null past the end.
KWAPI const KwInstallTable* KwInstallCheck_Get(int index);

// A probe's copy of a table of pointers (a struct whose every member is a pointer).
template <class Table>
int KwInstallCheck_Copy(const Table* table, const void** slots, int max) {
    static_assert(sizeof(Table) % sizeof(void*) == 0, "a table of pointers");
    if (!table) return -1;
    const int n = static_cast<int>(sizeof(Table) / sizeof(void*));
    for (int i = 0; i < n && i < max; ++i)
        std::memcpy(&slots[i], reinterpret_cast<const char*>(table) + i * sizeof(void*), sizeof(void*));
    return n;
}
// A probe's copy of slots held one by one (function pointers the program assigns).
template <class... Fn>
int KwInstallCheck_Each(const void** slots, int max, Fn... fns) {
    const void* all[] = {reinterpret_cast<const void*>(fns)...};
    const int n = static_cast<int>(sizeof...(fns));
    for (int i = 0; i < n && i < max; ++i) slots[i] = all[i];
    return n;
}

#define KW_INSTALL_CAT2(a, b) a##b
#define KW_INSTALL_CAT(a, b) KW_INSTALL_CAT2(a, b)
// Lists the table `expr` points at (evaluated at each check) under `name`, beside its storage.
#define KW_INSTALL_TABLE(name, expr, ...)                                                                \
    [[maybe_unused]] static const int KW_INSTALL_CAT(kwInstallTable_, __COUNTER__) =                 \
        KwInstallCheck_Register(                                                                     \
            name, [](const void** slots, int max) { return KwInstallCheck_Copy((expr), slots, max); } \
            __VA_OPT__(, ) __VA_ARGS__)
// Lists slots held one by one (function pointers the program assigns) under `name`.
#define KW_INSTALL_SLOTS(name, ...)                                                                    \
    [[maybe_unused]] static const int KW_INSTALL_CAT(kwInstallTable_, __COUNTER__) =                \
        KwInstallCheck_Register(name, [](const void** slots, int max) {                             \
            return KwInstallCheck_Each(slots, max, __VA_ARGS__);                                    \
        })
// Lists what `probe` (a KwInstallProbe) reads, for a table kept in another shape.
#define KW_INSTALL_PROBE(name, probe, ...)                                             \
    [[maybe_unused]] static const int KW_INSTALL_CAT(kwInstallTable_, __COUNTER__) = \
        KwInstallCheck_Register(name, probe __VA_OPT__(, ) __VA_ARGS__)

// The bits of the slots listed, for `leftEmpty`.
constexpr unsigned long long KwInstallSlots(std::initializer_list<int> slots) {
    unsigned long long bits = 0;
    for (int s : slots) bits |= 1ull << s;
    return bits;
}
