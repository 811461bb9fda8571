/*
 * Turns form tables into widgets and reads facts back out of them. setupForm looks up each row's
 * class in the creators table, builds the widget and records it by name for later rows, then hands
 * over to retranslateForm, which finds the widgets again by object name and sets their texts.
 * boundControls and formImagePaths read the table alone and need no widgets.
 */
#include "product/gui/Form.h"

#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "kxRTAS/kxQtGUI/kxListBox.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "kxRTAS/kxQtGUI/kxSwitch.h"
#include "shell/gui/CTesseraComboBox.h"
#include "shell/gui/MultiPurposeDisplay.h"

#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QMetaObject>
#include <QSizePolicy>

#include <set>

namespace {

// Gives each widget class a function of the one FormWidgetCreator type, so T needs a constructor
// that takes just the parent; a non-null parent then owns the object.
template <class T> QWidget* make(QWidget* parent) {
    return new T(parent);
}

// A local static is built on first use, so registerFormWidgetClass works even when called during
// static initialisation.
QHash<QString, FormWidgetCreator>& creators() {
    static QHash<QString, FormWidgetCreator> table{
        {"kxFrame", &make<kxFrame>},
        {"kxPushButton", &make<kxPushButton>},
        {"kxPoti", &make<kxPoti>},
        {"kxMeter", &make<kxMeter>},
        {"kxFader", &make<kxFader>},
        {"kxPixelSwitch", &make<kxPixelSwitch>},
        {"kxCircularSwitch", &make<kxCircularSwitch>},
        {"kxComboBox", &make<kxComboBox>},
        {"kxKeyboardDisplay", &make<kxKeyboardDisplay>},
        {"kxListBox", &make<kxListBox>},
        {"CTesseraComboBox", &make<CTesseraComboBox>},
        {"MultiPurposeDisplay", &make<MultiPurposeDisplay>},
    };
    return table;
}

constexpr const char* kFixedPolicy = "Fixed";

void warn(const QString& text) {
    debugPrint("%s", qPrintable(text));
}

void applyProperty(QWidget* w, const FormProperty& p) {
    const QByteArray name(p.name);
    if (name == "sizePolicy") {
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A new policy has this flag off, so it is copied from the old one before that is
        // replaced.
        policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
        w->setSizePolicy(policy);
        return;
    }
    if (name == "font") {
        // Only what the form gives replaces the widget's own font attributes.
        const QFont given = p.value.value<QFont>();
        w->setFont(given.resolve(w->font()));
        return;
    }
    if (name == "visible") {
        w->setVisible(p.value.toBool());
        return;
    }
    // Qt returns false for a property the class does not declare but still stores the value as a
    // dynamic property.
    if (!w->setProperty(p.name, p.value))
        warn(QStringLiteral("form: %1 has no property %2").arg(w->objectName(), QString::fromLatin1(p.name)));
}

QString tr(const FormDescription& d, const char* text) {
    return QCoreApplication::translate(d.context, text);
}

QString tr(const FormDescription& d, const QString& text) {
    return QCoreApplication::translate(d.context, text.toUtf8().constData());
}

// True for "EASY_TONE"; false for null, for the empty target and for
// "./LumoraController/ApplyEasy", whose slash marks a path.
bool isBareParameterId(const char* target) {
    if (!target || !*target)
        return false;
    for (const char* c = target; *c; ++c)
        if (*c == '/' || *c == ':' || *c == '|')
            return false;
    return true;
}

} // namespace

QWidget* createFormWidget(const QString& className, QWidget* parent) {
    const auto it = creators().constFind(className);
    return it == creators().constEnd() ? nullptr : (*it)(parent);
}

void registerFormWidgetClass(const char* className, FormWidgetCreator create) {
    creators().insert(QString::fromLatin1(className), create);
}

QVariant formFixedSizePolicy() {
    return QVariant(QString::fromLatin1(kFixedPolicy));
}

// formFont(nullptr, 10) sets the size alone; applyProperty then takes family, weight and style
// strategy from the widget.
QVariant formFont(const char* family, int points, int weight, bool antialias) {
    QFont font; // nothing set yet: every attribute not set below comes from the widget
    if (family)
        font.setFamily(QString::fromLatin1(family));
    if (points > 0)
        font.setPointSize(points);
    if (weight >= 0)
        font.setWeight(weight);
    if (antialias)
        font.setStyleStrategy(QFont::PreferAntialias);
    return QVariant(font);
}

void setupForm(const FormDescription& d, QWidget* form) {
    if (!form)
        return;
    if (form->objectName().isEmpty())
        form->setObjectName(QString::fromLatin1(d.context));
    form->resize(d.size);
    // Holds the rows built so far, so a parent must stand before its children, and a skipped row
    // takes its children with it.
    QHash<QString, QWidget*> made;
    for (const FormWidget& row : d.widgets) {
        QWidget* parent = form;
        if (row.parent) {
            parent = made.value(QString::fromLatin1(row.parent));
            if (!parent) {
                warn(QStringLiteral("form %1: %2 has no parent %3")
                                 .arg(d.context, row.name, row.parent));
                continue;
            }
        }
        QWidget* w = createFormWidget(QString::fromLatin1(row.className), parent);
        if (!w) {
            warn(QStringLiteral("form %1: unknown class %2").arg(d.context, row.className));
            continue;
        }
        // Named before the properties, so a warning from applyProperty can say which widget it
        // means.
        w->setObjectName(QString::fromLatin1(row.name));
        w->setGeometry(row.geometry);
        for (const FormProperty& p : row.properties)
            applyProperty(w, p);
        made.insert(QString::fromLatin1(row.name), w);
    }
    retranslateForm(d, form);
    // Last, since Qt matches slots called on_name_signal against children that must exist and
    // carry their names by now.
    QMetaObject::connectSlotsByName(form);
}

// Makes no widgets, so it can run again after a change of language; a row that setupForm skipped
// is not found and is passed over.
void retranslateForm(const FormDescription& d, QWidget* form) {
    if (!form)
        return;
    form->setWindowTitle(tr(d, "Form"));
    for (const FormWidget& row : d.widgets) {
        QWidget* w = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        if (!w)
            continue;
        if (row.toolTip)
            w->setToolTip(tr(d, row.toolTip));
        for (const FormLook& look : row.looks)
            w->setProperty(look.layer, tr(d, look.text));
        if (row.target)
            w->setProperty("target", tr(d, row.target));
    }
}

std::vector<BoundControl> boundControls(const FormDescription& d) {
    std::vector<BoundControl> out;
    for (const FormWidget& row : d.widgets)
        if (isBareParameterId(row.target))
            out.push_back({row.name, row.target, row.className});
    return out;
}

std::vector<std::string> formImagePaths(const FormDescription& d) {
    static const std::string key = "pixmapAnimation[QString]=";
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const FormWidget& row : d.widgets)
        for (const FormLook& look : row.looks) {
            const std::string text = look.text.toStdString();
            // A text may name several pictures; each path runs to the next semicolon or, without
            // one, to the end of the text.
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
                const size_t begin = at + key.size();
                const size_t end = text.find(';', begin);
                std::string path = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
                // The set drops repeats while the vector keeps first-seen order: the macro page's
                // eight knobs share two pictures, so that form gives five paths.
                if (seen.insert(path).second)
                    out.push_back(path);
            }
        }
    return out;
}
