// A plug-in with linked-in resources and a language library beside it, for the resource
// tests: it carries no code of interest, only its resource block.
extern "C" __attribute__((visibility("default"))) int TestResPresent() {
    return 1;
}
