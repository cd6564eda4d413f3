// What the edit commands' dialogs hold their entries to: note value units, the paste repeat
// count and spacing, and the lengths a project may be fitted to within the tempo range.
#pragma once

#include "platform/types.h"

// Ticks of note value unit index (0 a measure of the default time signature, 1 a quarter
// note ... 10 a 64th note triplet).
LONGLONG TvDlg_UnitTicks(LONG index);
// A typed copy count held to 1.."Paste Repeat Maximum Count"; a typed spacing to 1..65536.
LONG TvDlg_ClampRepeatCount(double typed);
double TvDlg_ClampSpacing(double typed);
// The shortest and longest length a project of the length may take when its tempos, now
// lowBpm..highBpm, may go to 300 and 40 BPM; 1 when there is nothing to fit.
int TvDlg_FitBounds(LONGLONG length, double lowBpm, double highBpm, LONGLONG* shortest, LONGLONG* longest);
// ratio = wanted / length held inside the bounds (bounded: the length it gives); 0 when
// inside, 2 when held to a bound (the user is asked), 1 when nothing can be fitted.
int TvDlg_FitRatio(LONGLONG length, LONGLONG shortest, LONGLONG longest, LONGLONG wanted, double* ratio,
                   LONGLONG* bounded);
