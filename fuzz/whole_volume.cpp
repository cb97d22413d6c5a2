#include "whole_volume.h"

#include <algorithm>
#include <memory>

#include "null_host.h"
#include "recovery/session.h"
#include "volume/memory_volume.h"

namespace kestrova::fuzzing {

void ScanAndRestoreAll(std::vector<std::uint8_t> volumeBytes) {
    NullHost host;
    RecoverySession session(host);
    session.openVolume = [&volumeBytes](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(volumeBytes));
    };
    session.createOutput = [](const std::string&) -> Result<std::unique_ptr<OutputSink>> {
        return std::unique_ptr<OutputSink>(std::make_unique<MemoryOutput>(kMaxRestoredBytes));
    };
    (void)session.OnScanDisk(std::string("fuzz.img"));
    std::size_t rows = std::min(session.foundFiles().size(), kMaxRestoredRows);
    for (std::size_t row = 0; row < rows; ++row) (void)session.OnRestoreFile(row, std::string("fuzz.img"));
}

}  // namespace kestrova::fuzzing
