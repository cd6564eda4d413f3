// The list of install tables (installcheck.h).
#include "kernel/foundation/installcheck.h"

#include <vector>

namespace {

// Made on first use: the registering files' initialisers run in any order.
std::vector<KwInstallTable>& Tables() {
    static std::vector<KwInstallTable> tables;
    return tables;
}

}  // namespace

int KwInstallCheck_Register(const char* name, KwInstallProbe probe, unsigned long long leftEmpty) {
    Tables().push_back(KwInstallTable{name, probe, leftEmpty});
    return static_cast<int>(Tables().size()) - 1;
}

int KwInstallCheck_Count() {
    return static_cast<int>(Tables().size());
}

const KwInstallTable* KwInstallCheck_Get(int index) {
    return index >= 0 && index < KwInstallCheck_Count() ? &Tables()[index] : nullptr;
}
