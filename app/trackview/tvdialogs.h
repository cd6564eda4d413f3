// What the edit commands' dialogs hold their entries to: note value units, the paste repeat
// count and spacing, and the lengths a project may be fitted to within the tempo range.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/types.h"

// Ticks of note value unit index (0 a measure of the default time signature, 1 a quarter
// note ... 10 a 64th note triplet).
LONGLONG TvDlg_UnitTicks(LONG index);
// The unit a length opens in: 1 measure for 0, else the first unit (in index order) shorter
// than the length, else 64th note triplets; value = the length in that unit.
void TvDlg_LengthUnit(LONGLONG ticks, LONG* unit, double* value);
// Microseconds a quarter note of a tempo in BPM, rounded.
DWORD TvDlg_TempoOfBpm(double bpm);
// The tempo dialog's range in BPM x 1000: the tempo range settings widened to the project's
// own lowest and highest tempo.
void TvDlg_TempoSpinRange(tKWPROJECT* project, LONG* low, LONG* high);
// The shortest and longest length a project of the length may take when its tempos, now
// lowBpm..highBpm, may go to 300 and 40 BPM; 1 when there is nothing to fit.
int TvDlg_FitBounds(LONGLONG length, double lowBpm, double highBpm, LONGLONG* shortest, LONGLONG* longest);
// ratio = wanted / length held inside the bounds (bounded: the length it gives); 0 when
// inside, 2 when held to a bound (the user is asked), 1 when nothing can be fitted.
int TvDlg_FitRatio(LONGLONG length, LONGLONG shortest, LONGLONG longest, LONGLONG wanted, double* ratio,
                   LONGLONG* bounded);
