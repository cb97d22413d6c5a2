// A FUSE file system for the rescue tests: it serves one image file, read-only, as
// MOUNTPOINT/disk.img, and fails every read that touches one of the given byte ranges with EIO,
// the way a disk with bad sectors fails. Files are opened with direct_io, so every read of the
// caller reaches this process with its own offset and length (no page cache, no read-ahead)
// and a failure stays exact to the sector the caller asked for.
//
//   kestrova_faulty_fuse IMAGE RANGES MOUNTPOINT [fuse options...]
//
// RANGES is "OFFSET:LENGTH,OFFSET:LENGTH..." in decimal bytes, or "-" for none. A range written
// "wOFFSET:LENGTH" is a gate instead: the first read touching it creates IMAGE.waiting and
// waits until IMAGE.go exists, so a test can act while a reader is held inside that read. The
// tests run it in the foreground (-f) and single-threaded (-s) and unmount it with fusermount3 -u.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kImageName[] = "disk.img";

struct BadRange {
    std::uint64_t offset;
    std::uint64_t length;
};

int g_imageFd = -1;
std::uint64_t g_imageSize = 0;
std::vector<BadRange> g_badRanges;
std::vector<BadRange> g_gates;
std::string g_imagePath;

bool ParseRanges(const char* text) {
    if (std::strcmp(text, "-") == 0) return true;
    std::string ranges(text);
    std::size_t at = 0;
    while (at < ranges.size()) {
        std::size_t comma = ranges.find(',', at);
        std::string range = ranges.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const bool gate = !range.empty() && range[0] == 'w';
        if (gate) range.erase(0, 1);
        std::size_t colon = range.find(':');
        if (colon == std::string::npos) return false;
        (gate ? g_gates : g_badRanges)
            .push_back(
                {std::strtoull(range.c_str(), nullptr, 10), std::strtoull(range.c_str() + colon + 1, nullptr, 10)});
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

bool Touches(const std::vector<BadRange>& ranges, std::uint64_t offset, std::uint64_t length) {
    for (const BadRange& bad : ranges)
        if (offset < bad.offset + bad.length && bad.offset < offset + length) return true;
    return false;
}

bool TouchesBadRange(std::uint64_t offset, std::uint64_t length) { return Touches(g_badRanges, offset, length); }

// Holds the first read that touches a gate until the test opens it.
void PassGate(std::uint64_t offset, std::uint64_t length) {
    static bool passed = false;
    if (passed || !Touches(g_gates, offset, length)) return;
    passed = true;
    ::close(::open((g_imagePath + ".waiting").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    while (::access((g_imagePath + ".go").c_str(), F_OK) != 0) ::usleep(2000);
}

int GetAttributes(const char* path, struct stat* info, fuse_file_info*) {
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0555;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path + 1, kImageName) != 0) return -ENOENT;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = static_cast<off_t>(g_imageSize);
    return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kImageName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    if (std::strcmp(path + 1, kImageName) != 0) return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    file->direct_io = 1;
    return 0;
}

int Read(const char*, char* buffer, std::size_t length, off_t offset, fuse_file_info*) {
    if (offset < 0) return -EINVAL;
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= g_imageSize) return 0;
    if (length > g_imageSize - start) length = static_cast<std::size_t>(g_imageSize - start);
    if (TouchesBadRange(start, length)) return -EIO;
    PassGate(start, length);
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(g_imageFd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -errno;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int>(done);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IMAGE RANGES MOUNTPOINT [fuse options...]\n", argv[0]);
        return 2;
    }
    g_imagePath = argv[1];
    g_imageFd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (g_imageFd < 0 || ::fstat(g_imageFd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    g_imageSize = static_cast<std::uint64_t>(info.st_size);
    if (!ParseRanges(argv[2])) {
        std::fprintf(stderr, "bad ranges: %s\n", argv[2]);
        return 2;
    }
    fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.readdir = ReadFolder;
    operations.open = Open;
    operations.read = Read;
    // fuse_main takes the program name, the mount point and the options.
    std::vector<char*> arguments{argv[0], argv[3]};
    for (int index = 4; index < argc; ++index) arguments.push_back(argv[index]);
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
