// Rational approximation of a double (a fraction num/den), first looked up among the exact
// quotients of the common sample rates. Used by the resamplers to find exact position steps at
// open and reset; stateless but for a read-only table built once per process; any thread.
#pragma once

#include <cstdint>

// Sets num = 0, den = 1, error = x first. Returns 1 when a fraction was stored (error = x -
// num/den), 0 when none was found (maxTerm below 1, or no convergent within maxTerm).
int32_t KwRatApprox(double x, int32_t maxTerm, int32_t useRateTable, int32_t* num, int32_t* den, double* error);
