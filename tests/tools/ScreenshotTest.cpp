// `lumora screenshot` shows what it was given: values set on the command line and the name of
// the preset loaded, each in the place of the page that shows it and nowhere else.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "framework/FourCC.h"
#include "shell/orbQvsFile.h"

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/tools/lumora";
const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";

struct Shot {
    int status = -1;
    std::string err;
    QImage image;
};

// Runs `lumora screenshot --page PlayPage` with the arguments given, in a folder root of its own.
Shot screenshot(const std::filesystem::path& dir, const std::string& name, const std::string& args) {
    const std::string png = (dir / (name + ".png")).string(), err = (dir / (name + ".txt")).string();
    const std::string cmd = "LUMORA_FOLDERS_ROOT='" + (dir / "folders").string() + "' " + kLumora +
                            " screenshot --page PlayPage -o " + png + " " + args + " --plugin " + kProduct +
                            " >/dev/null 2>" + err;
    const int s = std::system(cmd.c_str());
    std::ifstream in(err);
    Shot shot{WIFEXITED(s) ? WEXITSTATUS(s) : -1, std::string((std::istreambuf_iterator<char>(in)), {}), {}};
    shot.image = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    return shot;
}

// The smallest rectangle holding every pixel in which the pictures differ (empty when none).
QRect differingArea(const QImage& a, const QImage& b) {
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

// The preset display in the head strip, and the low-pass filter's cutoff knob of part A.
const QRect kPresetDisplay(722, 0, 160, 30);
const QRect kCutoffKnob(590, 105, 75, 75);

} // namespace

TEST(ScreenshotCommand, ShowsTheValuesSetAndThePresetsName) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_shots_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Two presets of the same settings under different names.
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    data->values = {0.9f, 0.9f};
    const std::string alpha = (dir / "Alpha.qvs").string(), wide = (dir / "Wide Mellow Strings.qvs").string();
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), alpha.c_str()));
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), wide.c_str()));
    // Four editors at once: each waits for its display's start-up text to pass.
    auto plain = std::async(std::launch::async, [&] { return screenshot(dir, "plain", ""); });
    auto set = std::async(std::launch::async, [&] { return screenshot(dir, "set", "--set 'A LPF Cutoff=20'"); });
    auto a = std::async(std::launch::async, [&] { return screenshot(dir, "alpha", "--preset " + alpha); });
    auto w = std::async(std::launch::async, [&] { return screenshot(dir, "wide", "--preset '" + wide + "'"); });
    const Shot p = plain.get(), s = set.get(), pa = a.get(), pw = w.get();
    for (const Shot* shot : {&p, &s, &pa, &pw}) {
        ASSERT_EQ(shot->status, 0) << shot->err;
        ASSERT_EQ(shot->image.size(), QSize(1024, 645));
    }
    // The cutoff knob has turned, and nothing else has changed (the display shows no value).
    const QRect knob = differingArea(p.image, s.image);
    EXPECT_FALSE(knob.isEmpty()) << "the value set does not show";
    EXPECT_TRUE(kCutoffKnob.contains(knob)) << "differs at " << knob.x() << "," << knob.y() << " " << knob.width()
                                            << "x" << knob.height();
    // Each preset's name shows in the preset display, and only there: the two names differ in
    // their pixels, and each from the picture without a preset.
    for (const Shot* shot : {&pa, &pw}) {
        const QRect named = differingArea(p.image, shot->image);
        EXPECT_FALSE(named.isEmpty()) << "the preset's name does not show";
        EXPECT_TRUE(kPresetDisplay.contains(named)) << "differs at " << named.x() << "," << named.y() << " "
                                                    << named.width() << "x" << named.height();
    }
    const QRect names = differingArea(pa.image, pw.image);
    EXPECT_FALSE(names.isEmpty()) << "the two presets' names look the same";
    EXPECT_TRUE(kPresetDisplay.contains(names));
    std::filesystem::remove_all(dir);
}
