#pragma once
// The product's pages: the part A and part B pages, the easy (macro) page and the full-screen
// setup page. Each is created by name through the page registry ("PlayPage", "PlayPageB",
// "EasyPage", "SetupPage") and builds its form.
#include "product/gui/PageForms.h"
#include "shell/gui/CTesseraComboBox.h"
#include "shell/gui/Page.h"

#include <QTimeLine>

class LumoraGUI;

class PlayPage : public Page, public Ui_PlayPage {
    Q_OBJECT
public:
    explicit PlayPage(QWidget* parent);
};

class PlayPageB : public Page, public Ui_PlayPageB {
    Q_OBJECT
public:
    explicit PlayPageB(QWidget* parent);
};

class EasyPage : public Page, public Ui_EasyPage {
    Q_OBJECT
public:
    explicit EasyPage(QWidget* parent);
};

// Over a blurred copy of the editor: the sharp copy on layer 1 fades out over one second.
class SetupPage : public FullScreenPage, public Ui_SetupPage {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 1000;
    explicit SetupPage(QWidget* parent);

    void setEditor(LumoraGUI* editor) { editor_ = editor; }
    LumoraGUI* editor() const { return editor_; }
    QTimeLine& timeLine() { return timeLine_; }
    bool settled() const override { return blurred_ && timeLine_.state() == QTimeLine::NotRunning; }

public slots:
    void onTimeLine(qreal t);
    void setBackground(QImage image) override;
    void showhideTooltips(int index);
    void setUnalteredBackground(QImage image) override;

private:
    void putFirstFrame(int layerNumber, const QImage& image);

    QTimeLine timeLine_;
    bool blurred_ = false; // the blurred copy has arrived
    LumoraGUI* editor_ = nullptr;
};

// [main thread] The creators the registry holds.
Page* createPlayPage(QWidget* parent);
Page* createPlayPageB(QWidget* parent);
Page* createEasyPage(QWidget* parent);
Page* createSetupPage(QWidget* parent);
