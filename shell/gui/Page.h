#pragma once
// The editor's pages: a Page is a frame that can save and restore a private state; a
// FullScreenPage covers the whole editor and shows a snapshot of what it covers as background
// (first unaltered, then desaturated and blurred by a BlurThread). Pages are created by class name
// through a process-wide factory registry; the shell and the product register their pages at
// library load.
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QDataStream>
#include <QImage>
#include <QThread>

#include <atomic>

#include <cstdint>

class CTesseraController;

class Page : public kxFrame {
    Q_OBJECT
public:
    explicit Page(QWidget* parent, const char* name = nullptr) : kxFrame(parent, name) {}

    // [main thread] The page's private state; both do nothing and answer true here.
    virtual bool restoreState(QDataStream& stream);
    virtual bool saveState(QDataStream& stream);
};

class FullScreenPage : public Page {
    Q_OBJECT
public:
    using Page::Page;

    // [main thread] True once the page shows what it settles on: its processed background has
    // arrived and its fade has ended. A page without a fade is settled at once.
    virtual bool settled() const { return true; }

public slots:
    // [main thread] The processed snapshot of what the page covers.
    virtual void setBackground(QImage image) = 0;
    // [main thread] The snapshot as taken, shown until the processed one arrives.
    virtual void setUnalteredBackground(QImage image) = 0;
};

// A page that also derives from it is handed the controller when it is shown.
class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CTesseraController* controller) = 0;
};

using PageCreator = Page* (*)(QWidget* parent);

// [main thread] Adds (or replaces) the page class name's creator; removes it.
void registerPageFactory(const char* name, PageCreator create);
void unregisterPageFactory(const char* name);
// [main thread] A new page of exactly that class name under parent, or null.
Page* createRegisteredPage(const QString& name, QWidget* parent);

// Registers a page class for the lifetime of the library (a static object).
class PageRegistration {
public:
    PageRegistration(const char* name, PageCreator create) : name_(name) { registerPageFactory(name, create); }
    ~PageRegistration() { unregisterPageFactory(name_); }
    PageRegistration(const PageRegistration&) = delete;
    PageRegistration& operator=(const PageRegistration&) = delete;

private:
    const char* name_;
};

// Desaturates and blurs a snapshot on a worker thread; it is deleted when it has finished. It uses a generator of
// its own (seeded with the milliseconds since local midnight), never the process-wide rand().
class BlurThread : public QThread {
    Q_OBJECT
public:
    explicit BlurThread(QImage image)
        : image_(std::move(image)), seed_(pictureSeed_.load(std::memory_order_relaxed)) {}

    // [any thread] The two processing steps, for a caller that has its own thread: saturation
    // x 0.2 where alpha is not 0, then the clipped 5 x 5 weighted blur over the fixed normaliser
    // (images without 4 bytes per pixel, or empty ones, stay as they are).
    static QImage desaturate(QImage image);
    static QImage blur(const QImage& image);
    // [any thread] The gradient overlay chosen by r mod 6 (0 linear, 1 radial, else none).
    static void shade(QImage& image, uint32_t r);
    // [main thread] A seed the blurs made from now on use instead of the time, so that a
    // picture of a page comes out the same on every run; 0 returns to the time.
    static void setPictureSeed(uint32_t seed) { pictureSeed_.store(seed, std::memory_order_relaxed); }

signals:
    void imageGenerated(QImage image);

protected:
    void run() override;

private:
    static inline std::atomic<uint32_t> pictureSeed_{0};
    QImage image_;
    uint32_t seed_; // 0: the time of day when the blur runs
};
