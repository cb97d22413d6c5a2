// Any bytes as a scan file, opened as the CLI and the window open one: a file that opens gives
// rows that each lie inside the volume it names and are of a kind its file system makes, and
// the header alone reads as the whole file's does; nothing else may come of it but a refusal.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rows/row_identity.h"
#include "saved/scan_file.h"
#include "saved/stored_row.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// One file per fuzzing process, written anew for each input; SQLite's own files beside it
// (a write-ahead log an input claims) are removed too.
const std::string& ScanFilePath() {
    static const std::string path = "/tmp/kestrova-fuzz-" + std::to_string(::getpid()) + ".kscan";
    return path;
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ScanFilePath();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteInput(data, size)) return 0;
    std::size_t rows = 0;
    kestrova::SavedScanHeader seen;
    auto header = kestrova::ReadScanFile(ScanFilePath(), [&](kestrova::FoundFile file) {
        ++rows;
        (void)kestrova::RowId(file);
        Require(kestrova::RowFitsVolume(file, seen.volume.size, seen.volume.kind).ok() || seen.volume.size == 0);
    });
    if (!header.ok()) return 0;
    Require(header->closedBefore <= header->volume.size && header->bytesDone <= header->bytesTotal);
    auto alone = kestrova::ReadScanFileHeader(ScanFilePath());
    Require(alone.ok() && alone->volume.size == header->volume.size && alone->state == header->state);
    // Every row again, now checked against the header read first.
    seen = *header;
    std::size_t again = 0;
    auto second = kestrova::ReadScanFile(ScanFilePath(), [&](kestrova::FoundFile file) {
        ++again;
        Require(kestrova::RowFitsVolume(file, seen.volume.size, seen.volume.kind).ok());
    });
    Require(second.ok() && again == rows);
    return 0;
}
