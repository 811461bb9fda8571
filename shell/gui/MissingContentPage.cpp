/*
 * Builds a form with one label frame of three text layers and a browse button, and lets the user
 * replace the stored content folder. The form must exist before the controller is set, because
 * setController fills in texts that setupForm put into the label. A choice travels from browse
 * through locationText_ to locationUpdated, which a timer calls to store it and ask the controller
 * for the default page. Separately, two background images go into the page's own layers 1 and 2,
 * and a time line lowers the opacity of layer 1.
 */
#include "shell/gui/MissingContentPage.h"

#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/SpecialFolders.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/ShellDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>

namespace {

constexpr int kPageWidth = 694, kPageHeight = 434;
const char* const kLabelHeading = "#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS NOT FOUND:;"
                                  "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;";
// The "%s" is no printf format: setController finds it in the label's layer 2 and replaces it with
// the file name.
const char* const kLabelFileLine = "#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE CONTENT FILE \"%s\";"
                                   "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffdcdcdc;";
// The path here only fills the layer until setController puts the stored location in its place.
const char* const kLabelLocation = "#OBJECT#RenderData:text[QString]=c:/test/blah;textAlignment[Alignment]=Center;"
                                   "textColor[QColor]=0xffdcdcdc;";

QSettings userSettings() {
    // QSettings can be neither copied nor moved. Returning the unnamed object works because C++17
    // constructs it directly in the caller, so keep it a single return expression.
    return QSettings(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// Sets the text of one of the frame's layers; a changed text is repainted.
void setLayerText(kxFrame* frame, int layer, const QString& text) {
    RenderData* data = frame->layer(layer);
    if (data->text == text)
        return;
    data->text = text;
    frame->requestRepaint();
}

Page* createMissingContentPage(QWidget* parent) {
    return new MissingContentPage(parent);
}

} // namespace

// Every link of the editor shell keeps this object (the linker is told that the symbol is wanted).
extern "C" const PageRegistration lumora_missing_content_page(CTesseraController::kMissingContentPage,
                                                              &createMissingContentPage);

MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent) {
    // Must come first: browseButton_ is null until the form is built, and the connect below needs
    // it.
    setupForm();
    connect(browseButton_, &QPushButton::clicked, this, &MissingContentPage::browse);
    if (fadeEnabled_) {
        fadeTimeLine_.setEasingCurve(QEasingCurve::OutCurve); // ease-out
        connect(&fadeTimeLine_, &QTimeLine::valueChanged, this, &MissingContentPage::onTimeLine);
    }
}

void MissingContentPage::setupForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MissingContent"));
    resize(kPageWidth, kPageHeight);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // The four expanding spacers stand above, left, right and below the dialog frame, which covers
    // rows 1 and 2 of column 1. They take up spare room on every side when the page is stretched.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    dialogFrame_ = new kxFrame(this, "kxFrame_1");
    dialogFrame_->setMinimumSize(450, 300);
    QFont arial(QStringLiteral("Arial"));
    dialogFrame_->setFont(arial);
    dialogFrame_->setRenderDataString(QStringLiteral(
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;bumpLeft[int]=27;bumpTop[int]=27;"
        "bumpRight[int]=27;bumpBottom[int]=27;colorTL[QColor]=0xffbbff00;colorBR[QColor]=0xffbbff00;"));
    grid->addWidget(dialogFrame_, 1, 1, 2, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    label_ = new kxFrame(dialogFrame_, "Label");
    // Label and button have fixed places in the frame, outside the grid. At the frame's minimum
    // width of 450 the label leaves 33 pixels on the left and 34 on the right (450 - 33 - 383),
    // and the button 175 on both sides.
    label_->setGeometry(33, 81, 383, 83);
    label_->setMinimumHeight(33);
    QFont labelFont(QStringLiteral("Arial"), 10, QFont::Bold);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    label_->setFont(labelFont);
    label_->setRenderDataString(QString::fromLatin1(kLabelHeading));
    label_->setRender2DataString(QString::fromLatin1(kLabelFileLine));
    label_->setRender3DataString(QString::fromLatin1(kLabelLocation));

    browseButton_ = new kxPushButton(dialogFrame_);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setGeometry(175, 194, 100, 25);
    browseButton_->setMinimumWidth(100);
    browseButton_->setRenderOffDataString(QStringLiteral(
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;pixmapAlignment[Alignment]=Center;"
        "text[QString]=Browse;textAlignment[Alignment]=Center;"));
    browseButton_->setRenderOnDataString(QStringLiteral(
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;pixmapAlignment[Alignment]=Center;"
        "text[QString]=Browse;textAlignment[Alignment]=Center;textColor[QColor]=0xff323232;"));
    setWindowTitle(QCoreApplication::translate("MissingContent", "Content Missing"));
    QMetaObject::connectSlotsByName(this);
}

void MissingContentPage::setController(CTesseraController* controller) {
    controller_ = controller;
    QString line = label_->layer(2)->text;
    // A second call finds no "%s" any more and leaves the line as it is; only the location is then
    // read afresh.
    line.replace(QStringLiteral("%s"), QString::fromLatin1(kContentFileName));
    setLayerText(label_, 2, line);
    setLocationText(storedLocation());
}

void MissingContentPage::setLocationText(const QString& text) {
    // The full path is kept apart from the shortened one, because locationUpdated stores this
    // member and an elided text would be no usable path.
    locationText_ = text;
    const QString shown = QFontMetrics(label_->font()).elidedText(text, Qt::ElideMiddle, label_->width());
    setLayerText(label_, 3, shown);
}

QString MissingContentPage::programFilesFolder() {
    const QStringList candidates = specialFolderCandidates(SpecialFolderKind::ProgramFiles);
    if (!candidates.isEmpty())
        return candidates.first();
    // rootPath() already ends in a slash, so on a Unix system the result is "/Program Files".
    return QDir::rootPath() + QStringLiteral("Program Files");
}

QString MissingContentPage::defaultLocation() {
    return programFilesFolder() + QStringLiteral("/Orbisonic");
}

QString MissingContentPage::storedLocation() {
    // The default stands in only for a missing key; a stored empty text comes back empty.
    return userSettings().value(QString::fromLatin1(kLocationKey), defaultLocation()).toString();
}

void MissingContentPage::browse() {
    // Up by the path's text: QDir::cdUp refuses to move into a folder that does not exist.
    QString start = QDir(storedLocation()).absolutePath();
    // Drops one trailing path element per round: with only "/data" present, "/data/x/y" becomes
    // "/data/x" and then "/data". The length test ends the climb at a text of three characters or
    // fewer, such as the drive root "C:/".
    for (int up = 0; up < kMaxLevelsUp && !QDir(start).exists() && start.size() > 3; ++up)
        start = QFileInfo(start).path();
    // Reached with a missing folder when the climb ran out of levels or of text. The default
    // folder is not tested for existence itself.
    if (!QDir(start).exists())
        start = QDir(defaultLocation()).absolutePath();
    const QString folder =
        ShellDialogs::current()->existingFolder(this, QStringLiteral("Choose Content Location"), start);
    // An empty answer means that no folder was chosen; the label and the stored location stay as
    // they were.
    if (folder.isEmpty())
        return;
    setLocationText(folder);
    // The pause leaves the new path visible for a moment. Nothing is stored before the timer
    // fires, and since the page is the timer's context, destroying the page within that time drops
    // the choice.
    QTimer::singleShot(kReturnDelayMs, this, &MissingContentPage::locationUpdated);
}

void MissingContentPage::locationUpdated() {
    QSettings settings = userSettings();
    // Settings that cannot be written do not hold the user here: the page is left all the same.
    // The write comes before the action, so storedLocation() already answers the new folder when
    // the controller acts.
    if (settings.isWritable())
        settings.setValue(QString::fromLatin1(kLocationKey), locationText_);
    if (controller_)
        controller_->triggerAction(QString::fromLatin1(CTesseraController::kDefaultPageAlias));
}

void MissingContentPage::setSingleFrame(RenderData* layer, const QImage& image) {
    // Replaces the first frame instead of appending, so repeated backgrounds do not pile up in the
    // layer.
    if (layer->frames.empty())
        layer->frames.emplace_back(image);
    else
        layer->frames[0] = kxPixmap(image);
}

void MissingContentPage::setUnalteredBackground(QImage image) {
    if (!fadeEnabled_)
        return;
    // The sharp picture goes into layer 1, the one whose opacity onTimeLine lowers.
    setSingleFrame(layer(1), image);
    requestRepaint();
}

void MissingContentPage::setBackground(QImage image) {
    if (!fadeEnabled_)
        return;
    fadeTimeLine_.start();
    // Together with the running time line this keeps settled() false during the fade; it turns
    // true once the time line stops.
    blurred_ = true;
    setSingleFrame(layer(2), image);
    requestRepaint();
}

void MissingContentPage::onTimeLine(qreal value) {
    // Turns progress into remaining opacity: 0 gives 255, 0.25 gives 191 (191.25 cut off) and 1
    // gives 0. Neighbouring steps can give the same integer, and those ask for no repaint.
    const int intensity = int((1.0 - value) * 255.0);
    if (layer(1)->drawIntensity == intensity)
        return;
    layer(1)->drawIntensity = intensity;
    requestRepaint();
}
