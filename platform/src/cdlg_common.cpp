// The extended error of the common dialogs, kept per thread (each dialog runs on the thread
// that called it). Load: set once per dialog call.
#include "platform/commdlg.h"
#include "platform/src/cdlg_internal.h"

namespace kwplat::cdlg {
namespace {
thread_local DWORD t_error = 0;
}  // namespace

void SetError(DWORD code) { t_error = code; }

}  // namespace kwplat::cdlg

extern "C" {

DWORD CommDlgExtendedError() { return kwplat::cdlg::t_error; }

}  // extern "C"
