// Everything of the platform layer in one include, for units that use many areas.
#pragma once

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/guard.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/window.h"
