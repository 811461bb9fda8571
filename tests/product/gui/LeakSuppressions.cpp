// Third-party allocations that are not ours to free: the font configuration library keeps its
// caches until exit, and Qt's offscreen platform leaves its screen behind when an application
// object is deleted before the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libqoffscreen.so\n";
}
