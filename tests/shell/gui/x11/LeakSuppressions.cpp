// The plug-in's application object creates platform objects of the GUI toolkit (its X11
// connection, screens and fonts) that live until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt5Gui.so\nleak:libQt5XcbQpa.so\nleak:libqxcb.so\nleak:libxcb\nleak:libX11\n"
           "leak:libfontconfig.so\nleak:libglib\nleak:libdbus\n";
}
