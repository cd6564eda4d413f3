/* The bridge tests' LV2 bundle: a mono plug-in whose sound depends on state kept beyond its
 * ports. It counts the runs it has made (of at least one frame) and plays its input at
 * 1 / (1 + runs / 8); its state holds the count, so a saved and restored instance plays on
 * at the gain it had reached, and a fresh one starts again at unity. */
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define KW_MEMORY_URI "urn:kw-test:memory"
#define KW_RUNS_URI KW_MEMORY_URI "#runs"

typedef struct {
    const float* in;
    float* out;
    int32_t runs;
    LV2_URID runsKey, intType;
} Memory;

static LV2_Handle Make(const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* features) {
    (void)d, (void)rate, (void)path;
    LV2_URID_Map* map = NULL;
    for (int i = 0; features && features[i]; ++i)
        if (strcmp(features[i]->URI, LV2_URID__map) == 0) map = (LV2_URID_Map*)features[i]->data;
    if (!map) return NULL;
    Memory* m = calloc(1, sizeof *m);
    if (!m) return NULL;
    m->runsKey = map->map(map->handle, KW_RUNS_URI);
    m->intType = map->map(map->handle, LV2_ATOM__Int);
    return m;
}

static void Connect(LV2_Handle h, uint32_t port, void* where) {
    Memory* m = h;
    if (port == 0) m->in = where;
    if (port == 1) m->out = where;
}

static void Run(LV2_Handle h, uint32_t n) {
    Memory* m = h;
    if (n == 0) return;
    const float gain = 1.0f / (1.0f + (float)m->runs / 8.0f);
    for (uint32_t i = 0; i < n; ++i) m->out[i] = m->in[i] * gain;
    ++m->runs;
}

static void Cleanup(LV2_Handle h) { free(h); }

static LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                             const LV2_Feature* const* features) {
    (void)flags, (void)features;
    Memory* m = h;
    return store(handle, m->runsKey, &m->runs, sizeof m->runs, m->intType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

static LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                uint32_t flags, const LV2_Feature* const* features) {
    (void)flags, (void)features;
    Memory* m = h;
    size_t size = 0;
    uint32_t type = 0, got = 0;
    const void* value = retrieve(handle, m->runsKey, &size, &type, &got);
    if (!value || size != sizeof(int32_t) || type != m->intType) return LV2_STATE_ERR_NO_PROPERTY;
    memcpy(&m->runs, value, sizeof m->runs);
    return LV2_STATE_SUCCESS;
}

static const void* Extension(const char* uri) {
    static const LV2_State_Interface state = {Save, Restore};
    return strcmp(uri, LV2_STATE__interface) == 0 ? &state : NULL;
}

static const LV2_Descriptor kMemory = {KW_MEMORY_URI, Make, Connect, NULL, Run, NULL, Cleanup, Extension};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &kMemory : NULL; }
