#pragma once
// A deferred warning: shows a non-modal message box with a title and a text when triggered.
#include "kxRTAS/kxQtGUI/Action.h"

class ShowAlertAction : public Action {
    Q_OBJECT
public:
    // Where the box opens relative to the centre of the active window.
    static constexpr int kLeftOfCentre = 150;
    static constexpr int kAboveCentre = 50;

    ShowAlertAction(QString title, QString text) : title_(std::move(title)), text_(std::move(text)) {}

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }

public slots:
    // [main thread] A warning box without buttons, kept on top and deleted when closed.
    bool trigger() override;

private:
    QString title_;
    QString text_;
};
