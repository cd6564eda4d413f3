// What the project model takes from the media subsystem: the media object and its streams,
// the pools with their use counts, and the stream offline test. The definitions live in
// app/project/media; this header keeps the model's include in one place.
// UI thread; render threads read stream fields under the project read lock.
#pragma once

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
