// The editor commands end to end: `lumora screenshot` renders the product's editor offscreen
// into a PNG of the page's size times the scale (an unknown page fails and lists the pages);
// `lumora edit` without a display fails with one line.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/tools/lumora";
const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";

struct Result {
    int status;
    std::string err;
};

Result command(const std::string& args, const std::filesystem::path& dir, const std::string& env = "") {
    const std::string err = (dir / "err.txt").string();
    const std::string cmd = env + "LUMORA_FOLDERS_ROOT='" + (dir / "folders").string() + "' " + kLumora + " " +
                            args + " --plugin " + kProduct + " >/dev/null 2>" + err;
    const int s = std::system(cmd.c_str());
    std::ifstream in(err);
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, std::string((std::istreambuf_iterator<char>(in)), {})};
}

Result screenshot(const std::string& args, const std::filesystem::path& dir) {
    return command("screenshot " + args, dir);
}

} // namespace

TEST(ScreenshotCommand, WritesThePageAtItsSizeTimesTheScale) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_shot_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* args;
        QSize size;
    };
    for (const Case& c : {Case{"--page EasyPage", {1024, 421}}, Case{"--page PlayPageB --scale 2", {2048, 1290}}}) {
        SCOPED_TRACE(c.args);
        const std::string png = (dir / "shot.png").string();
        const Result r = screenshot(std::string(c.args) + " -o " + png, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        QImage image(QString::fromStdString(png));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        // The head strip is drawn (not a blank or transparent picture).
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 4)), 255);
        std::filesystem::remove(png);
    }
    const Result bad = screenshot("--page Mixer -o " + (dir / "bad.png").string(), dir);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("unknown page \"Mixer\"; the pages are: PlayPage, PlayPageB, EasyPage, SetupPage"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
    const Result missing = screenshot("-o " + (dir / "x.png").string(), dir);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("--page"), std::string::npos) << missing.err;
    std::filesystem::remove_all(dir);
}

TEST(EditCommand, WithoutADisplayFailsWithOneLine) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_edit_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Result r = command("edit", dir, "DISPLAY= ");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "lumora: edit needs an X11 display, and DISPLAY is not set\n");
    std::filesystem::remove_all(dir);
}

// Creates dir and writes into it a MIDI file of one quarter note; answers its path.
static std::string writeOneNoteFile(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> midi{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0,
                                    0x00, 0xFF, 0x2F, 0x00};
    const std::string mid = (dir / "in.mid").string();
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), std::streamsize(midi.size()));
    return mid;
}

// A restored state builds the editor (the tagged state asks for it); without a display that
// happens on the offscreen platform, and the render is the render the saved settings give.
TEST(EditCommand, RenderingFromARestoredStateStaysHeadlessAndRendersTheSame) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_restore_" + std::to_string(getpid()));
    const std::string mid = writeOneNoteFile(dir), state = (dir / "s.state").string();
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
    const std::string headless = "DISPLAY= QT_QPA_PLATFORM= ";
    Result r = command("render " + mid + " -o " + a + " --tail 0.5 --set \"Master Width=40\" --save-state " + state, dir,
                       headless);
    ASSERT_EQ(r.status, 0) << r.err;
    r = command("render " + mid + " -o " + b + " --tail 0.5 --load-state " + state, dir, headless);
    ASSERT_EQ(r.status, 0) << r.err;
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string first = bytes(a);
    EXPECT_GT(first.size(), 44u);
    EXPECT_TRUE(first == bytes(b)) << "the restored render differs";
    std::filesystem::remove_all(dir);
}

// The headless commands run on a platform that reads the font configuration only when text is
// laid out: a render or a parameter listing never reads it (here a missing configuration file
// makes every read visible), while a restore that builds the editor still gets its fonts.
TEST(EditCommand, HeadlessCommandsReadTheFontConfigurationOnlyForTheEditor) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_fonts_" + std::to_string(getpid()));
    const std::string mid = writeOneNoteFile(dir), state = (dir / "s.state").string();
    const std::string wav = (dir / "out.wav").string();
    const std::string env = "DISPLAY= QT_QPA_PLATFORM= FONTCONFIG_FILE='" + (dir / "no-fonts.conf").string() + "' ";
    const struct {
        std::string args;
        bool readsFonts;
    } cases[] = {
        {"render " + mid + " -o " + wav + " --tail 0 --save-state " + state, false},
        {"params", false},
        {"render " + mid + " -o " + wav + " --tail 0 --load-state " + state, true}, // builds the editor
    };
    for (const auto& c : cases) {
        const Result r = command(c.args, dir, env);
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("Fontconfig") != std::string::npos, c.readsFonts) << c.args << "\n" << r.err;
    }
    std::filesystem::remove_all(dir);
}
