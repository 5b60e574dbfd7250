// The report on the real library and drivers, in-process: on a class-B board the library's own
// version, the driver row with the driver module's version the first driver's registry key gives, and a diagnosis of every unit;
// on the demo device no driver row. Through a host served from within the test the whole report
// is the in-process one, registry lines and diagnosis alike, but for its date. The reports are
// saved beside the screenshots to look at.
#include "DiagFixture.h"

#include "DeviceList.h"
#include "VanqApi/Testing.h"

#include <fstream>

namespace {

using namespace diagtest;

class ReportOnDrivers : public DiagTest {
protected:
    void TearDown() override {
        vanq::testing::Shutdown();
        vanq::testing::ServeThroughHost(false);
        DiagTest::TearDown();
    }
    // The report of list entry `entry`, saved as `name` and read back line by line.
    std::vector<std::string> Report(const std::vector<host::DeviceSpec>& devices, int entry, const std::string& name) {
        vanq::testing::Setup setup;
        setup.devices = devices;
        vanq::testing::Restart(setup);
        std::filesystem::create_directories(SCREENSHOT_DIR);
        const std::string path = std::string(SCREENSHOT_DIR "/") + name;
        CVanqDiagDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DEVICE_LIST, entry);
            m.Click(IDC_SELECT);
            EXPECT_TRUE(static_cast<CVanqDiagDlg*>(m.Wnd())->WriteDiagnosticReport(path.c_str()));
            m.Click(IDC_SELECT);
        });
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
            if (!line.empty()) line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    static std::string Upper(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
};

TEST_F(ReportOnDrivers, AClassBBoardShowsTheLibrarysVersionItsDriverAndEachUnit) {
    const auto lines = Report(host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list"), 0,
                              "VanqRep-class-b.txt");
    const auto kit = std::find(lines.begin(), lines.end(), "[RYN-KIT(WDM) Version]");
    ASSERT_NE(kit, lines.end());
    EXPECT_EQ(*(kit + 1), "    4.20.0.0  ") << "the library's own version record";
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string driver = "    " + Upper(system) + "\\DRIVERS\\VANQ.SYS ";
    const auto row = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(driver, 0) == 0; });
    ASSERT_NE(row, lines.end()) << "the first driver's row from the device's registry key";
    EXPECT_EQ(row->find("Not find the file."), std::string::npos) << "the built module is found";
    EXPECT_NE(row->find("  4.20.0.0    "), std::string::npos) << "the driver module's own version record: " << *row;
    EXPECT_TRUE(Has(lines, "    Device Name  RYN000"));
    EXPECT_TRUE(Has(lines, "    Initial result    [0] "));
    EXPECT_TRUE(Has(lines, "        CH00  [0] "));
    EXPECT_TRUE(Has(lines, "    Analog output "));
    EXPECT_TRUE(Has(lines, "        BIT00 [0] "));
}

TEST_F(ReportOnDrivers, TheDemoDeviceHasNoDriverRow) {
    const auto lines = Report(host::DefaultDeviceList(), 0, "VanqRep-demo.txt");
    EXPECT_TRUE(Has(lines, "    Device Name  RYN000"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\\DRIVERS\\VANQ") != std::string::npos; }));
    EXPECT_TRUE(Has(lines, "[Diagnosis]"));
}

TEST_F(ReportOnDrivers, ThroughAServedHostTheWholeReportIsTheInProcessOne) {
    // A served host keeps its boards' nonvolatile memory under the state folder: the test's own.
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string kept = before != nullptr ? before : "";
    const std::string state = PrivateFolder("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const auto devices = host::LoadDeviceList(VANQ_SOURCE_DIR "/Platform/Host/Examples/class-b.list");
    auto here = Report(devices, 0, "VanqRep-class-b-in-process.txt");
    vanq::testing::ServeThroughHost(true);
    auto served = Report(devices, 0, "VanqRep-class-b-served.txt");
    EXPECT_TRUE(vanq::testing::ThroughHost());
    ASSERT_GT(here.size(), 30u);
    const auto isDate = [](const std::string& line) { return line.rfind("Date:", 0) == 0; };
    ASSERT_EQ(std::count_if(here.begin(), here.end(), isDate), 1);
    // The boards' inputs move with their own time: a reading's value is masked, its result and
    // range stay.
    const auto comparable = [&](std::vector<std::string>& lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(), isDate), lines.end());
        for (auto& line : lines) {
            const size_t data = line.find("DATA:");
            if (data == std::string::npos) continue;
            const size_t range = line.find(" RANGE:", data);
            line.replace(data, (range == std::string::npos ? line.size() : range) - data, "DATA:*");
        }
    };
    comparable(here);
    comparable(served);
    EXPECT_EQ(served, here);
    EXPECT_TRUE(std::any_of(served.begin(), served.end(), [](const std::string& l) { return l.find("\\DRIVERS\\VANQ.SYS ") != std::string::npos; }))
        << "the driver row read from the host's registry";
    vanq::testing::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(state).parent_path());
    if (before != nullptr) setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

}  // namespace
