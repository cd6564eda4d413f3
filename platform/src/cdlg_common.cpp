// The extended error of the common dialogs, kept per thread (each dialog runs on the thread
// that called it). Load: set once per dialog call.
#include <sys/stat.h>

#include "platform/commdlg.h"
#include "platform/src/cdlg_internal.h"

namespace kwplat::cdlg {
namespace {
thread_local DWORD t_error = 0;
}  // namespace

void SetError(DWORD code) {
    t_error = code;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Normalize(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace kwplat::cdlg

extern "C" {

DWORD CommDlgExtendedError() {
    return kwplat::cdlg::t_error;
}

}  // extern "C"
