#pragma once
// The compiled-in images of the toolkit's dialogs: two collections, the second holding the four
// images of the first ("png/SmallDialogBackground.png", "png/DialogBackground.png",
// "png/SetupPageButtonOff.png", "png/SetupPageButtonOn.png") and the logos and footer.

// [main thread] Registers both collections with Qt's resource system; safe to call again. Library
// code calls it before the first read, since a static library's own registration at load is
// dropped by the linker when nothing refers to it.
void registerToolkitDialogResources();
