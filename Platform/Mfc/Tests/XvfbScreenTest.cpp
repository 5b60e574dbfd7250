// The dialog as a real window on an X server (Xvfb, with Qt's xcb platform, as on a desktop):
// a missing platform plugin or library fails here. A screenshot of the whole screen is saved
// under screenshots/. Skipped, with a message, when Xvfb is not installed. A process chooses
// its Qt platform once, and the X server ends with the test: the test runs alone in a child
// process of the same program, so that the program's other tests keep the offscreen platform
// whichever runs first.
#include "SampleDialog.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using mfc::testing::Modal;
using namespace sample;

namespace {

// How long Xvfb may take to say which display it serves.
constexpr int kXvfbStartLimitMs = 10000;

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// An X server of its own for this test; stopped by the destructor.
class XServer {
public:
    explicit XServer(const std::string& program) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        pollfd wait{fds[0], POLLIN, 0};
        std::string number;
        while (::poll(&wait, 1, kXvfbStartLimitMs) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs this test alone in a fresh process of this program; its exit status.
int RunAlone() {
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        settings.emplace_back(*e);
    }
    settings.emplace_back("VANQ_XVFB_ALONE=1");
    std::vector<char*> envp;
    for (std::string& e : settings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=XvfbScreen.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);   // the child's own limits bound it
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XvfbScreen, TheDialogShowsAsARealWindowAndTheScreenIsSaved) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the test on a real X server is skipped";
    }
    if (!std::getenv("VANQ_XVFB_ALONE")) {
        EXPECT_EQ(RunAlone(), 0) << "the test failed in its own process (see its output above)";
        return;
    }
    XServer server(xvfb);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start within " << kXvfbStartLimitMs << " ms";
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    mfc::testing::UseOffscreenPlatform();   // keeps the platform named above
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    mfc::ResourceRegistration english(kEnglish);
    mfc::testing::SetLanguage(mfc::kEnglish);

    std::filesystem::create_directories("screenshots");
    const char* path = "screenshots/xvfb-screen-en.png";
    SampleDlg dialog;
    QImage screen;
    CRect place;
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::RunEventsUntil([&] { return dialog.IsWindowVisible(); }, 2000);
        mfc::testing::RunEvents(300);   // mapped and drawn by the server
        dialog.GetWindowRect(&place);
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        m.End(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(screen.save(path, "PNG"));
    ASSERT_GT(place.Width(), 100);
    // The dialog's face is on the screen where the window is.
    const QColor face = screen.pixelColor(place.left + place.Width() / 2, place.bottom - 3);
    EXPECT_EQ(RGB(face.red(), face.green(), face.blue()), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(mfc::testing::TakeFaults(), std::vector<std::string>{});
    mfc::testing::SetLanguage(0);
}

}  // namespace
