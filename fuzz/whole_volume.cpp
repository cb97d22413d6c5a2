/*
 * Drives a recovery session over bytes held in memory. The session's volume opener and output
 * factory are replaced before the scan, which fills the list of found files; the restores then
 * pick their rows from that list by index.
 */
#include "whole_volume.h"

#include <algorithm>
#include <memory>

#include "null_host.h"
#include "recovery/session.h"
#include "volume/memory_volume.h"

namespace kestrova::fuzzing {

namespace {

// Every open of the volume reads the one buffer, so the scan and each restore cost no copy.
class SharedVolume final : public Volume {
public:
    explicit SharedVolume(MemoryVolume& bytes) : bytes_(bytes) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        return bytes_.ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return bytes_.Size(); }

private:
    // Not owned: the session can destroy each volume it opened while the bytes stay for the next
    // open.
    MemoryVolume& bytes_;
};

}  // namespace

void ScanAndRestoreAll(std::vector<std::uint8_t> volumeBytes, bool deep) {
    // Declared before the session, whose opener captures it by reference, so it is destroyed after
    // the session.
    MemoryVolume volume(std::move(volumeBytes));
    NullHost host;
    RecoverySession session(host);
    session.openVolume = [&volume](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<SharedVolume>(volume));
    };
    session.createOutput = [](const OutputRequest&) -> Result<std::unique_ptr<OutputSink>> {
        return std::unique_ptr<OutputSink>(std::make_unique<MemoryOutput>(kMaxRestoredBytes));
    };
    (void)(deep ? session.OnDeepScanDisk(std::string("fuzz.img")) : session.OnScanDisk(std::string("fuzz.img")));
    // With 40 rows found, rows 0 to 15 are restored; with none, the loop does not run.
    std::size_t rows = std::min(session.foundFiles().size(), kMaxRestoredRows);
    for (std::size_t row = 0; row < rows; ++row) (void)session.OnRestoreFile(row, std::string("fuzz.img"));
}

void ScanPlainAndDeep(const std::vector<std::uint8_t>& volumeBytes) {
    // Passed by value, so this scan gets its own copy and the deep one starts from the same bytes.
    ScanAndRestoreAll(volumeBytes, false);
    ScanAndRestoreAll(volumeBytes, true);
}

}  // namespace kestrova::fuzzing
