// The kernel's own texts by id: from the kernel's language handle when start-up opened one,
// else the built-in English texts, so that formatting and time texts work in every process
// that carries the kernel code, before and without a language library.
#include "kernel/foundation/kernelstrings.h"

#include "kernel/foundation/lang.h"

namespace kwf {

namespace {
tKWLANG* g_kernelLang = nullptr;

struct BuiltIn {
    UINT id;
    const char* text;
};
const BuiltIn kBuiltIn[] = {
    {48302, "Err."},
    {48303, "-Inf."},
    {48304, "hr%smn%ssc%sfr"},
    {48305, "hours%sminutes%sseconds%sframes"},
    {48306, "ms%sbt%stk"},
    {48307, "measures%sbeats%sticks"},
};
}  // namespace

tKWLANG* KernelLang() { return g_kernelLang; }
void SetKernelLang(tKWLANG* lang) { g_kernelLang = lang; }

const char* KernelString(UINT id) {
    if (g_kernelLang) {
        const char* text = KwGetString(g_kernelLang, id);
        if (*text) return text;
    }
    for (const BuiltIn& b : kBuiltIn)
        if (b.id == id) return b.text;
    return "";
}

}  // namespace kwf
