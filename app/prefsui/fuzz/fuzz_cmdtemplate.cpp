// Fuzz target of the command marker templates reader: each input is a whole templates file.
// Whatever reads must write and read back to the same templates.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/prefsui/cmdtemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<CommandTemplate> list;
    if (FAILED(CmdTemplate_Parse(reinterpret_cast<const char*>(data), size, &list))) return 0;
    const std::string text = CmdTemplate_Format(list);
    std::vector<CommandTemplate> again;
    if (FAILED(CmdTemplate_Parse(text.data(), text.size(), &again)) || again.size() != list.size()) std::abort();
    for (size_t i = 0; i < list.size(); ++i)
        if (again[i].name != list[i].name || again[i].type != list[i].type ||
            again[i].parameter != list[i].parameter || again[i].comment != list[i].comment)
            std::abort();
    return 0;
}
