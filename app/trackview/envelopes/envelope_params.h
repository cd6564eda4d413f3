// The parameter description interface of effect plug-ins that effect-parameter envelopes read
// (type, curve capabilities, range, label, units and enumeration texts of one parameter).
// The interface itself is the plug-in host's (dshow.h). UI thread, once per binding.
#pragma once

#include "kernel/plugins/dshow.h"
#include "platform/com.h"
#include "platform/types.h"

extern const IID IID_KwEnvelopeParamInfo;  // {6D6CBB60-A223-44AA-842F-A2F06750BE6D}
