// Rational approximation of a double (a fraction num/den), first looked up among the exact
// quotients of the common sample rates. Used by the resamplers to find exact position steps at
// open and reset; stateless but for a read-only table built once per process; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

// Sets num = 0, den = 1, error = x first. Returns TRUE when a fraction was stored (den > 0, the
// sign on num, error = x - num/den): an exact sample-rate quotient when useRateTable is set and
// one matches, else the best fraction whose larger term stays within maxTerm. FALSE when there
// is none (maxTerm below 1, x not a number, or x too small for any such fraction).
KWAPI BOOL KwRatApprox(double x, LONG maxTerm, LONG useRateTable, LONG* num, LONG* den, double* error);
