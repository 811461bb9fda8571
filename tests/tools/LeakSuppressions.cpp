// The plug-in's application object creates platform objects of the GUI toolkit that live until
// exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
