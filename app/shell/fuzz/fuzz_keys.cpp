// Fuzz target of the stored shortcut overrides: each input is one context's override setting,
// applied to a table of exactly the table's size (a record that wrote past it stops the run
// under the address sanitizer).
#include <cstdint>
#include <vector>

#include "app/shell/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<KeyCommand> table(kKeyTableSize, KeyCommand{1, "x", 0x7003, {0x7003, 0, 0, 0}});
    Keys_ApplyOverrides(data, static_cast<DWORD>(size > 2000 ? 2000 : size), table.data());
    return 0;
}
