#pragma once
// The editor's passing text display: it shows, for a moment, the name and value of the parameter
// being edited (or a ready text such as the product name), holds it fully visible for the hold
// time and fades it out over a second. The text is render layer 1's text, its opacity layer 1's
// draw intensity. In auto-hide mode the display shows itself for a text and hides itself when the
// text has faded or the display is clicked, and tells its owner through showingInfoText.
// The display follows the Dispatcher and the Router published on its ancestors ("dispatcher",
// "router"), so it must be created under the editor's plug-in frame.
#include "framework/DSPInterfaces.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QString>

class QTimer;
class QTimeLine;
class Router;

class MultiPurposeDisplay : public kxFrame {
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ textFormat WRITE setTextFormat)
public:
    static constexpr int kDefaultHoldMs = 3000;
    static constexpr int kFadeMs = 1000;

    // [main thread]
    explicit MultiPurposeDisplay(QWidget* parent);
    ~MultiPurposeDisplay() override;

    QString textFormat() const { return textFormat_; }
    void setTextFormat(const QString& format) { textFormat_ = format; }
    // [main thread] How long a text stays fully visible before it fades.
    void setHoldTime(int ms);
    int holdTime() const;
    // [main thread] While false every request is ignored (the controller clears it while it
    // replaces a page).
    void setValueDisplayEnabled(bool on) { valueDisplayEnabled_ = on; }
    bool valueDisplayEnabled() const { return valueDisplayEnabled_; }
    void setAutoHide(bool on) { autoHide_ = on; }
    bool autoHide() const { return autoHide_; }
    Router* router() const { return router_; }
    // [main thread] What layer 1 shows now: the text and its opacity 0..255.
    QString shownText();
    int shownIntensity();

    // [main thread] Shows a ready text fully opaque and (re)starts the hold time.
    void showText(const QString& text);

signals:
    void showingInfoText(bool on);

public slots:
    // [main thread] Shows the parameter's current value through textFormat, under the host name
    // when the Router exposes the parameter.
    void someValueChanged(orbPlugin::IDSPInterface* dsp, long parameterIndex);
    // [main thread] Starts the fade.
    void onTimer();
    // [main thread] One fade step, v from 0 to 1.
    void onTimeLine(double v);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void setIntensity(int intensity);

    QString textFormat_;
    Router* router_ = nullptr;
    QTimer* holdTimer_;
    QTimeLine* fade_;
    bool valueDisplayEnabled_ = false;
    bool autoHide_ = false;
};
