#pragma once
// Helpers of the page-form tests: the application with the product's images and fonts, a binder
// that records every "target" the forms set, the built tree checked against its form, and
// review images.
#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/artwork/ProductArtwork.h"
#include "product/gui/Form.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QImage>
#include <QMetaProperty>
#include <QObject>
#include <QSizePolicy>
#include <QString>
#include <QWidget>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}
QT_END_NAMESPACE

namespace lumora::test {

// A fixture's first member: the application, the product's images and font substitutions.
struct ProductGuiFirst {
    ProductGuiFirst() {
        kxApplication::createIfNone();
        registerProductArtwork();
        installProductFontSubstitutions();
    }
};

// Records each binding request: the widget's name, the target text and whether the widget's
// looks were in place at that moment.
struct RecordingBinder : TargetBinder {
    struct Call {
        QString widget;
        QString target;
        bool looksInPlace;
    };
    bool connectTarget(QObject* widget, std::string target) override {
        bool looks = false;
        for (const char* property : {"renderData", "render5Data", "renderOffData"})
            looks = looks || !widget->property(property).toString().isEmpty();
        calls.push_back({widget->objectName(), QString::fromStdString(target), looks});
        return !target.empty();
    }
    void disconnectObject(QObject*) override {}
    std::vector<Call> calls;
};

// The row of a form by object name, or null.
inline const FormWidget* formRow(const FormDescription& form, const char* name) {
    for (const FormWidget& w : form.widgets)
        if (std::strcmp(w.name, name) == 0)
            return &w;
    return nullptr;
}

inline const FormLook* lookOf(const FormWidget& w, const char* layer) {
    for (const FormLook& look : w.looks)
        if (std::strcmp(look.layer, layer) == 0)
            return &look;
    return nullptr;
}

// The built page against its form: names, classes, parents, geometry, tool tips, properties (each
// a declared property of the class that reads back what was set) and looks.
inline void expectPageMatchesForm(QWidget* page, const FormDescription& form) {
    for (const FormWidget& row : form.widgets) {
        SCOPED_TRACE(row.name);
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_TRUE(w);
        EXPECT_STREQ(w->metaObject()->className(), row.className);
        QWidget* parent = row.parent ? page->findChild<QWidget*>(QString::fromLatin1(row.parent)) : page;
        EXPECT_EQ(w->parentWidget(), parent);
        EXPECT_EQ(w->geometry(), row.geometry);
        EXPECT_EQ(w->toolTip(), QString::fromLatin1(row.toolTip ? row.toolTip : ""));
        for (const FormProperty& p : row.properties) {
            SCOPED_TRACE(p.name);
            const int index = w->metaObject()->indexOfProperty(p.name);
            ASSERT_GE(index, 0) << "not a property of the class";
            const QMetaProperty property = w->metaObject()->property(index);
            const QVariant now = w->property(p.name);
            if (property.isEnumType() && p.value.userType() == QMetaType::QString) {
                EXPECT_STREQ(property.enumerator().valueToKey(now.toInt()), p.value.toString().toLatin1().constData());
            } else if (p.value.userType() == QMetaType::Int || p.value.userType() == QMetaType::Bool) {
                EXPECT_EQ(now.toInt(), p.value.toInt());
            } else if (p.value.userType() == QMetaType::Double) {
                if (std::strcmp(p.name, "value") != 0) { // replaced when the control is bound
                    EXPECT_DOUBLE_EQ(now.toDouble(), p.value.toDouble());
                }
            } else if (p.value.userType() == QMetaType::QPoint || p.value.userType() == QMetaType::QSize) {
                EXPECT_EQ(now, p.value);
            }
        }
        for (const FormLook& look : row.looks)
            if (std::strcmp(look.layer, "renderItemData") != 0) { // kept only by a list widget
                EXPECT_FALSE(w->property(look.layer).toString().isEmpty()) << look.layer;
            }
    }
}

// A top widget with a recording binder published on it, for pages built as its children.
struct FormFixture : ::testing::Test {
    ProductGuiFirst app;
    QWidget top;
    RecordingBinder binder;
    FormFixture() {
        top.resize(1024, 665);
        publishTargetBinder(&top, &binder);
    }
    ~FormFixture() override { publishTargetBinder(&top, nullptr); }
};

// Writes image under "review/<name>" in the build folder when LUMORA_WRITE_REVIEW_IMAGES=1.
inline void writeReviewImage(const QImage& image, const QString& name) {
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") != "1")
        return;
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/review");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name);
}

} // namespace lumora::test
