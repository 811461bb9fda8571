#pragma once
// What the plug-in object knows of the product editor. The editor lives in a layer above the
// plug-in; it registers its create function under kEditorName, and the plug-in builds it on the
// first request of 1005 through that function.
#include "shell/ObjectFactoryRegistry.h"

class CTesseraPlugin;
class Dispatcher;
class QWidget;
class UserNotificationFactory;
namespace orb {
class CInterfaceComponent;
}
namespace orbPlugin {
class IRTASGUIInterface;
}

class ILumoraEditor {
public:
    static constexpr const char* kEditorName = "LumoraGUI";

    virtual ~ILumoraEditor() = default;
    // The editor's component (registered under 1005) and its host-facing interface.
    virtual orb::CInterfaceComponent* editorComponent() = 0;
    virtual orbPlugin::IRTASGUIInterface* guiInterface() = 0;
    // The top-level widget (dialogs and menus of the controller open over it).
    virtual QWidget* editorWidget() = 0;
    virtual UserNotificationFactory* notificationFactory() = 0;
    virtual Dispatcher* editorDispatcher() = 0;
};

using LumoraEditorFactory = orb::CFactory1<ILumoraEditor, CTesseraPlugin*>;
