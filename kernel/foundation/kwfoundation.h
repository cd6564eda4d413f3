// The kernel foundation's public headers in one include, for units that use many of its
// services. Owns nothing itself.
#pragma once

#include "kernel/foundation/debug.h"
#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/queue.h"
#include "kernel/foundation/rng.h"
#include "kernel/foundation/smpte.h"
#include "kernel/foundation/streams.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "kernel/foundation/vec2.h"
