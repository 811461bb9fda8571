// The system's font configuration library keeps its caches until exit; its allocations are not
// ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
