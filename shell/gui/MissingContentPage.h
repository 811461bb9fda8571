#pragma once
// The shell's full-screen page that tells the user the product's factory content file was not
// found and lets them choose the folder that holds it. The folder is stored under
// "ContentLocation" in the application's settings (user scope); 100 ms after a choice the default
// page returns. Its background is the editor's snapshot fading out (1000 ms, ease-out) over the
// blurred one.
#include "shell/gui/Page.h"

#include <QString>
#include <QTimeLine>

class kxPushButton;

class MissingContentPage : public FullScreenPage, public SetControllerInterface {
    Q_OBJECT
public:
    static constexpr const char* kContentFileName = "LumoraMax.big";
    static constexpr const char* kLocationKey = "ContentLocation";
    static constexpr int kFadeMs = 1000;
    static constexpr int kReturnDelayMs = 100;
    // A stored folder that is gone is replaced by its nearest existing ancestor within this
    // many levels when the dialog opens.
    static constexpr int kMaxLevelsUp = 9;

    // [main thread] The form on the page (694 x 434 until the controller stretches it).
    explicit MissingContentPage(QWidget* parent);

    // [main thread] Names the content file in the label and shows the stored location.
    void setController(CTesseraController* controller) override;
    // [main thread] Shows a folder path in the label, elided in its middle to the label's width.
    void setLocationText(const QString& text);
    const QString& locationText() const { return locationText_; }

    // The machine's program-files folder: on Linux the first program-files candidate of the
    // special folders, else the root's "Program Files".
    static QString programFilesFolder();
    // The folder offered when nothing is stored: programFilesFolder() + "/Orbisonic".
    static QString defaultLocation();
    // [main thread] "ContentLocation" of the user's settings, else defaultLocation().
    static QString storedLocation();

    kxFrame* label() const { return label_; }
    kxPushButton* browseButton() const { return browseButton_; }
    const QTimeLine& fadeTimeLine() const { return fadeTimeLine_; }
    bool settled() const override {
        return !fadeEnabled_ || (blurred_ && fadeTimeLine_.state() == QTimeLine::NotRunning);
    }

public slots:
    // [main thread] The folder dialog (through the shell's dialogs), starting in the stored folder
    // or its nearest existing ancestor; a choice is shown and stored 100 ms later.
    void browse();
    // [main thread] Stores the shown folder and returns to the default page.
    void locationUpdated();
    void onTimeLine(qreal value);
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;
    // Belongs to a page with a non-modal folder dialog of its own; this one has none.
    void onContentFolderSelected() {}

private:
    void setupForm();
    static void setSingleFrame(RenderData* layer, const QImage& image);

    CTesseraController* controller_ = nullptr;
    QString locationText_;
    QTimeLine fadeTimeLine_{kFadeMs};
    bool fadeEnabled_ = true;
    bool blurred_ = false; // the processed background has arrived
    kxFrame* dialogFrame_ = nullptr;
    kxFrame* label_ = nullptr;
    kxPushButton* browseButton_ = nullptr;
};
