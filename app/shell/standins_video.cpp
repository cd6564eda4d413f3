// Stand-ins of the optional marketplace host (see standins.h): the least that start-up and
// shutdown need.
#include "app/shell/standins.h"

// Every stand-in body sits in a section of its own, so that a check of the program's start-up
// can tell a slot that still points at a stand-in from one that points at the real thing.
#ifndef KW_STANDIN
#define KW_STANDIN __attribute__((section("kw_standins"), noinline))
#endif

// Replaced by the marketplace component's host.
KW_STANDIN void* Market_CreateHost() {
    return nullptr;  // the marketplace component is not installed
}
KW_STANDIN void Market_LoadComponent(void*) {}
KW_STANDIN void Market_ReleaseHost(void*) {}
KW_STANDIN void Market_WaitAlertsThread(void*) {}
