#pragma once
// A deferred warning: shows a title and a text when triggered, through the presenter the editor
// shell registers (shell/gui: a non-modal message box). The shell itself holds no widgets.
#include "kxRTAS/kxQtGUI/Action.h"

class ShowAlertAction : public Action {
    Q_OBJECT
public:
    // Where the box's top-left corner opens relative to the centre of the editor's screen.
    static constexpr int kLeftOfCentre = 150;
    static constexpr int kAboveCentre = 50;

    using Presenter = void (*)(const QString& title, const QString& text);

    ShowAlertAction(QString title, QString text) : title_(std::move(title)), text_(std::move(text)) {}

    // [main thread] What shows the alerts (null: they are dropped).
    static void setPresenter(Presenter presenter);

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }

public slots:
    // [main thread] Shows the alert through the presenter; true.
    bool trigger() override;

private:
    QString title_;
    QString text_;
};
