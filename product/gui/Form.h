#pragma once
// Forms: the widget tables of the editor's panel and pages. A form is data (FormDescription):
// one row per widget, in creation order, with its class, object name, parent, geometry, the
// properties set at construction, and the texts (tool tip, render descriptions, target) that
// retranslateForm gives it. setupForm builds the rows into a widget the way a designer form's
// setupUi does: construct with the parent, name, geometry, properties; then retranslate (tool
// tip, looks in ascending layer order, the target last, so that binding finds the looks in
// place); then connect slots by name.
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>
#include <vector>

class QFont;

// A property set at construction, in row order. Enumerations may be given by their key text
// ("ClipFader"); QWidget's own properties ("sizePolicy", "font", "visible") work the same way.
struct FormProperty {
    const char* name;
    QVariant value;
};

// A render description: layer is the string property that takes it ("renderData",
// "render2Data" .. "render8Data", "renderOffData", "renderOnData").
struct FormLook {
    const char* layer;
    QString text;
};

struct FormWidget {
    const char* className; // a class known to createFormWidget
    const char* name;      // object name
    const char* parent;    // object name of the parent row; null: the form widget itself
    QRect geometry;
    std::vector<FormProperty> properties;
    const char* toolTip = nullptr; // null: none
    std::vector<FormLook> looks;   // applied in this order (keep layers ascending, Off/On last)
    const char* target = nullptr;  // null: no target set; "" sets the empty target
};

struct FormDescription {
    const char* context;    // translation context, also the form's object name when it has none
    QSize size;             // the form widget's size
    std::vector<FormWidget> widgets;
};

// [main thread] A new widget of the class name under parent; null for an unknown class.
QWidget* createFormWidget(const QString& className, QWidget* parent);
// [main thread] Adds a class to the ones forms may name (replaces an existing creator).
using FormWidgetCreator = QWidget* (*)(QWidget* parent);
void registerFormWidgetClass(const char* className, FormWidgetCreator create);

// [main thread] Builds the form's widgets into form, then retranslateForm. Rows naming an unknown
// class or parent are skipped (the debug output says which).
void setupForm(const FormDescription& description, QWidget* form);
// [main thread] Window title, then per row: tool tip, looks, target.
void retranslateForm(const FormDescription& description, QWidget* form);

// The widget of a row by object name below form (null when missing or of another class).
template <class T> T* formWidget(QWidget* form, const char* name) {
    return form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Rows whose target is a bare parameter id (no path, no notification, no target list): the
// controls a form binds to engine parameters. The form walk test takes its table from here.
struct BoundControl {
    std::string name;   // object name
    std::string target; // parameter id
    std::string className;
};
std::vector<BoundControl> boundControls(const FormDescription& description);

// Every image path ("pixmapAnimation[QString]=...") the form's looks name, each once.
std::vector<std::string> formImagePaths(const FormDescription& description);

// Property helpers. The row property "sizePolicy" with formFixedSizePolicy() makes the widget
// Fixed in both directions and keeps its own height-for-width flag. formFont starts from the
// widget's font: a null family keeps the family, weight -1 keeps the weight.
QVariant formFixedSizePolicy();
QVariant formFont(const char* family, int points, int weight = -1, bool antialias = false);
