// The core's own conversation with a real udisks2 (brought up by tools/desktop-daemons.sh, as
// in the access tests): its objects describe a loop device, its signals say when one is
// attached and detached, and it hands out a direct descriptor without a prompt. Run as root,
// whom udisks2 allows everything; the refusals of a user are the access tests' subject.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/imaging_loop_device.h"
#include "disks/udisks_broker.h"
#include "disks/udisks_devices.h"
#include "disks/udisks_signals.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const std::string kDaemonScript = KESTROVA_SOURCE_DIR "/tools/desktop-daemons.sh";

// The script with a time limit; its exit status.
int RunScript(const std::string& words, const fs::path& folder) {
    const fs::path out = folder / "script.out";
    std::string firstLine;
    std::vector<std::string> arguments{"timeout", "--kill-after=5", "90", kDaemonScript};
    std::istringstream split(words);
    for (std::string word; split >> word;) arguments.push_back(word);
    return testing::RunProgram(arguments, &firstLine, out);
}

class DesktopUdisksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whyNot_ = new std::string;
        folder_ = new fs::path(testing::TempDir("desktop-udisks"));
        if (geteuid() != 0) {
            *whyNot_ = "starting the system daemons and attaching loop devices needs root";
            return;
        }
        if (RunScript("start " + (*folder_ / "daemons.state").string(), *folder_) != 0)
            *whyNot_ = "the desktop's daemons can't run here (tools/desktop-daemons.sh start failed)";
    }
    static void TearDownTestSuite() {
        if (folder_ != nullptr && whyNot_->empty())
            (void)RunScript("stop " + (*folder_ / "daemons.state").string(), *folder_);
    }
    void SetUp() override {
        if (!whyNot_->empty()) GTEST_SKIP() << *whyNot_;
    }

    // A copy of the fat16-card fixture (label CARD), attached but not yet shown to udev.
    std::optional<testing::LoopDevice> AttachCard(const std::string& name, std::string& whyNot) {
        const fs::path image = *folder_ / name;
        fs::copy_file(testing::FixtureImage("fat16-card"), image, fs::copy_options::overwrite_existing);
        return testing::LoopDevice::Attach(image, whyNot);
    }
    bool MadeKnown(const std::string& device) { return RunScript("device " + device, *folder_) == 0; }

    static inline std::string* whyNot_ = nullptr;
    static inline fs::path* folder_ = nullptr;
};

TEST_F(DesktopUdisksTest, ItsObjectsDescribeALoopDevice) {
    std::string whyNot;
    auto loop = AttachCard("described.img", whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    if (!MadeKnown(loop->path())) GTEST_SKIP() << "udisks2 does not learn of loop devices here";
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_system(&bus), 0);
    auto devices = ReadUdisksDevices(bus);
    sd_bus_flush_close_unref(bus);
    ASSERT_TRUE(devices.ok()) << devices.error().context;
    const UdisksBlock* found = nullptr;
    for (const UdisksBlock& block : devices->blocks)
        if (block.device == loop->path()) found = &block;
    ASSERT_NE(found, nullptr) << loop->path();
    EXPECT_EQ(found->idLabel, "CARD");
    EXPECT_EQ(found->idType, "vfat");
    EXPECT_EQ(found->idVersion, "FAT16");
    EXPECT_EQ(found->backingFile, (*folder_ / "described.img").string());
    EXPECT_EQ(found->size, fs::file_size(*folder_ / "described.img"));
    EXPECT_EQ(DescribeDisk(UdisksIdentity(*found, devices.value())),
              (*folder_ / "described.img").string() + " - CARD (FAT16)");
}

// Dispatches what arrives until udisks2 says a device changed, for some seconds at most.
bool SaysSoWithin(UdisksDeviceSignals& watch, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (watch.Dispatch()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(DesktopUdisksTest, ItsSignalsSayWhenADeviceComesAndGoes) {
    auto watch = UdisksDeviceSignals::Subscribe();
    ASSERT_NE(watch, nullptr);
    std::string whyNot;
    auto loop = AttachCard("plugged.img", whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    if (!MadeKnown(loop->path())) GTEST_SKIP() << "udisks2 does not learn of loop devices here";
    EXPECT_TRUE(SaysSoWithin(*watch, std::chrono::seconds(15))) << "attached " << loop->path();
    while (watch->Dispatch()) {
    }
    const std::string device = loop->path();
    loop.reset();  // detached
    (void)RunScript("device " + device, *folder_);
    EXPECT_TRUE(SaysSoWithin(*watch, std::chrono::seconds(15))) << "detached " << device;
    EXPECT_TRUE(watch->Connected());
}

TEST_F(DesktopUdisksTest, ADirectDescriptorIsHandedOutWithoutAPrompt) {
    std::string whyNot;
    auto loop = AttachCard("direct.img", whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    if (!MadeKnown(loop->path())) GTEST_SKIP() << "udisks2 does not learn of loop devices here";
    UdisksBroker broker;
    auto opened = broker.OpenDeviceWithoutAsking(loop->path(), O_RDONLY | O_DIRECT);
    ASSERT_TRUE(opened.ok()) << opened.error().context;
    EXPECT_NE(::fcntl(opened.value(), F_GETFL) & O_DIRECT, 0);
    ::close(opened.value());
}

}  // namespace
}  // namespace kestrova
