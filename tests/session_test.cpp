// Whole interactive sessions of the built program started without a file:
// the chooser, the limits dialog, the viewer and its save command, driven by
// events from this process while the program runs in a child process.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <fstream>

#include "support.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

const char *const kChooser = "Sorvane 1.01 - Select SEG-2 file";
const char *const kLimits = "Sorvane 1.01 - Analysis limits";
const char *const kViewer = "Sorvane 1.01 - SEG-2 Phase Shift Viewer";
const double kSlowWait = 60.0;  // the first transform may be slow in a sanitizer build

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        // rows of the chooser: broken.sg2, shot1.sg2, shot2.sg2
        records = home.path + "/records";
        ASSERT_EQ(mkdir(records.c_str(), 0755), 0);
        writeBytes(records + "/shot1.sg2", buildSeg2(syntheticGather(GatherShape{})));
        GatherShape second;
        second.seed = 2;
        writeBytes(records + "/shot2.sg2", buildSeg2(syntheticGather(second)));
        std::ofstream(records + "/broken.sg2") << "not a SEG-2 record";
        // Only the fall-back file at first: the program's own file appears
        // once a record has been chosen.
        std::ofstream(home.file(".quorrin_lastdir")) << records << "\n";
    }

    RunningProgram start() {
        RunOptions options;
        options.env = {"HOME=" + home.path};
        return startSorvane({}, options);
    }

    // The program's window with this title, once it is mapped.
    Window shown(const char *title, double seconds = kXWaitSeconds) {
        const Window window = waitForWindow(display, title, seconds);
        EXPECT_NE(window, None) << "no window \"" << title << "\"";
        if (window != None) {
            EXPECT_TRUE(waitViewable(display, window, seconds)) << title;
        }
        return window;
    }

    void choose(int row) {
        const Window chooser = shown(kChooser);
        for (int i = 0; i < row; ++i) sendKey(display, chooser, XK_Down);
        sendKey(display, chooser, XK_Return);
    }

    TestDisplay display;
    TempDir home;
    std::string records;
};

TEST_F(Session, ChooseComputeSaveQuitAndStartAgainInTheSameFolder) {
    RunningProgram program = start();
    choose(1);
    sendKey(display, shown(kLimits), XK_Return);
    const Window viewer = shown(kViewer, kSlowWait);
    ASSERT_NE(viewer, None);
    sendKey(display, viewer, XK_s);
    const Window saved = shown("Sorvane 1.01");
    sendKey(display, saved, XK_Return);
    EXPECT_TRUE(waitGone(display, saved));
    sendKey(display, viewer, XK_q);
    const RunResult result = waitProgram(program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    const std::string record = records + "/shot1.sg2";
    const RunResult batch = runSorvane({"--ppm", home.file("batch.ppm"), record});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string image = readFile(record + ".dispersion.ppm");
    EXPECT_FALSE(image.empty());
    EXPECT_TRUE(image == readFile(home.file("batch.ppm"))) << "saved image differs from --ppm";
    EXPECT_EQ(readFile(home.file(".sorvane_lastdir")), records + "\n");

    // The next start lists the records again (the saved image is not listed):
    // row 2 is shot2.sg2, so the limits dialog opens.
    RunningProgram again = start();
    choose(2);
    sendKey(display, shown(kLimits), XK_Escape);
    const RunResult second = waitProgram(again);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
}

TEST_F(Session, CancellingTheChooserEndsQuietly) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        RunningProgram program = start();
        const Window chooser = shown(kChooser);
        if (escape)
            sendKey(display, chooser, XK_Escape);
        else
            sendClose(display, chooser);
        const RunResult result = waitProgram(program);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(fileExists(home.file(".sorvane_lastdir")));
    }
}

TEST_F(Session, AnUnreadableRecordShowsTheErrorBoxAndEndsWithStatus2) {
    RunningProgram program = start();
    choose(0);
    const Window box = shown("Sorvane error");
    EXPECT_EQ(findWindow(display, kLimits), None);
    sendKey(display, box, XK_Return);
    const RunResult result = waitProgram(program);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

}  // namespace
