#include "recovery/output_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "base/text.h"

namespace kestrova {

namespace {

constexpr std::u16string_view kWindowsRefused = u"\"*:<>?\\|";
constexpr char kWindowsRefusedBytes[] = "\"*:<>?\\|";
constexpr std::size_t kNameMaxBytes = 255;
constexpr std::size_t kExtensionMaxBytes = 32;
// A row's tries: its own name, then at most once each a name without refused characters, a
// shortened one and one the listing shows free, and once more for an entry made meanwhile.
constexpr int kMaxTries = 5;

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

bool HasWindowsRefused(std::string_view name) {
    return name.find_first_of(kWindowsRefusedBytes) != std::string_view::npos;
}

// The refused characters are ASCII, so they are replaced in UTF-8 byte for byte.
std::string WithoutWindowsRefused(std::string name) {
    for (char& c : name)
        if (std::string_view(kWindowsRefusedBytes).find(c) != std::string_view::npos) c = '_';
    return name;
}

// How the drivers refuse a character: the kernel's vfat and exfat say EINVAL, exfat-fuse ENOENT,
// fusefat EPERM. Which driver serves a FUSE mount can't be told from its file-system type, so a
// refusal is learnt from the answer, once per file system.
bool IsRefusal(int error) { return error == EINVAL || error == ENOENT || error == EPERM; }

// Case folded the way FAT and exFAT at least fold names, so that a free name there is free.
std::string Folded(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The start of the extension ("." included), or the name's size when it has none; a name
// starting with its only "." (".profile") has none.
std::size_t ExtensionStart(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

// The longest start of text within maxBytes that ends on a whole code point.
std::string_view CutOnCodePoint(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The most bytes a name may have in the folder: what the file system says, at most 255, which
// also fits names counted in UTF-16 units (FAT, exFAT, NTFS), as every unit takes a byte or more.
std::size_t NameLimit(int folderFd) {
    struct statfs info {};
    if (::fstatfs(folderFd, &info) != 0 || info.f_namelen <= 0) return kNameMaxBytes;
    return std::min(kNameMaxBytes, static_cast<std::size_t>(info.f_namelen));
}

std::optional<dev_t> FileSystemOf(int folderFd) {
    struct stat info {};
    if (::fstat(folderFd, &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The folder's entries, folded; empty when it can't be read (the tries then find out).
std::unordered_set<std::string> ListFolder(int folderFd) {
    std::unordered_set<std::string> names;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) names.insert(Folded(entry->d_name));
    ::closedir(dir);
    return names;
}

}  // namespace

// One output folder: its entries, read the first time a name in it was taken, and every name
// the batch gave since.
struct OutputNames::Folder {
    std::optional<std::unordered_set<std::string>> taken;

    void Add(const std::string& name) {
        if (taken) taken->insert(Folded(name));
    }
    bool Taken(int folderFd, const std::string& name) {
        if (!taken) taken = ListFolder(folderFd);
        return taken->contains(Folded(name));
    }
};

// One name wanted in one folder, by how many rows, and how the next row that finds its own
// number taken is numbered.
struct OutputNames::Wanted {
    Folder* folder = nullptr;
    std::string name;  // as written: UTF-8, control characters made "_"
    unsigned rows = 0;
    unsigned nextFree = 0;
    std::size_t limit = 0;  // bytes a name may have; 0 until a name was refused as too long
};

std::u16string OnDiskName(std::u16string_view name, bool refusesWindowsCharacters) {
    std::u16string disk(name);
    for (char16_t& unit : disk)
        if (IsControl(unit) || (refusesWindowsCharacters && kWindowsRefused.find(unit) != std::u16string_view::npos))
            unit = u'_';
    return disk;
}

std::string WindowsRefusedIn(std::string_view name) {
    std::string found;
    for (char c : std::string_view(kWindowsRefusedBytes))
        if (name.find(c) != std::string_view::npos) found += c;
    return found;
}

std::string NumberedName(const std::string& name, unsigned n) {
    const std::size_t dot = ExtensionStart(name);
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::string ShortenedName(const std::string& name, unsigned n, std::size_t maxBytes) {
    const std::string suffix = "~" + std::to_string(n);
    std::size_t dot = ExtensionStart(name);
    // A "." far from the end starts no extension ("Minutes of 3.5.2021, the long version").
    if (name.size() - dot > kExtensionMaxBytes || name.size() - dot + suffix.size() >= maxBytes) dot = name.size();
    const std::size_t room = maxBytes - std::min(maxBytes, suffix.size() + (name.size() - dot));
    return std::string(CutOnCodePoint(std::string_view(name).substr(0, dot), room)) + suffix + name.substr(dot);
}

OutputNames::OutputNames(const std::vector<Row>& rows) {
    rows_.reserve(rows.size());
    for (const Row& row : rows) {
        std::unique_ptr<Folder>& folder = folders_[row.folder];
        if (!folder) folder = std::make_unique<Folder>();
        // The key is the name as it is written (the folder, a NUL, the name), so that names
        // differing only in a control character share their numbers.
        const std::string name = ToUtf8(OnDiskName(row.name, false));
        std::unique_ptr<Wanted>& wanted = wanted_[row.folder + '\0' + name];
        if (!wanted) wanted = std::make_unique<Wanted>(Wanted{folder.get(), name});
        rows_.push_back({wanted.get(), wanted->rows++});
    }
}

OutputNames::~OutputNames() = default;

std::string OutputNames::Candidate(const std::string& name, unsigned number, const Wanted& wanted) const {
    if (wanted.limit != 0) return ShortenedName(name, number + 1, wanted.limit);
    return number == 0 ? name : NumberedName(name, number);
}

unsigned OutputNames::NextFree(int folderFd, Wanted& wanted, const std::string& name) {
    // Past the numbers of every row that wants the name, so that no later row meets this one.
    unsigned number = std::max(wanted.nextFree, wanted.rows);
    while (wanted.folder->Taken(folderFd, Candidate(name, number, wanted))) ++number;
    wanted.nextFree = number + 1;
    return number;
}

bool OutputNames::RefusesWindowsCharacters(int folderFd) const {
    if (refusingFileSystems_.empty()) return false;
    const auto device = FileSystemOf(folderFd);
    return device && refusingFileSystems_.contains(*device);
}

void OutputNames::LearnRefusal(int folderFd) {
    if (const auto device = FileSystemOf(folderFd)) refusingFileSystems_.insert(*device);
}

Result<PlacedName> OutputNames::Place(std::size_t row, int folderFd, const NamePlacer& place) {
    Wanted& wanted = *rows_.at(row).wanted;
    bool refused = RefusesWindowsCharacters(folderFd);
    std::string name = refused ? WithoutWindowsRefused(wanted.name) : wanted.name;
    unsigned number = rows_[row].number;
    int error = 0;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        const std::string candidate = Candidate(name, number, wanted);
        error = place(candidate);
        if (error == 0) {
            wanted.folder->Add(candidate);
            return PlacedName{candidate, wanted.limit != 0};
        }
        if (error == EEXIST) {
            wanted.folder->Add(candidate);
            number = NextFree(folderFd, wanted, name);
        } else if (error == ENAMETOOLONG && wanted.limit == 0) {
            wanted.limit = NameLimit(folderFd);
        } else if (IsRefusal(error) && !refused && HasWindowsRefused(candidate)) {
            LearnRefusal(folderFd);
            refused = true;
            name = WithoutWindowsRefused(name);
        } else {
            break;
        }
    }
    return SystemError(error, "name " + wanted.name);
}

std::optional<std::string> OutputNames::FindOwn(std::size_t row, int folderFd,
                                                const std::function<bool(const std::string& name)>& isOwn) {
    const std::string& name = rows_.at(row).wanted->name;
    if (auto found = FindOwnAs(row, folderFd, name, isOwn)) return found;
    // An earlier run onto a file system that refused a character wrote "_" for it.
    const std::string replaced = WithoutWindowsRefused(name);
    if (replaced != name) return FindOwnAs(row, folderFd, replaced, isOwn);
    return std::nullopt;
}

std::optional<std::string> OutputNames::FindOwnAs(std::size_t row, int folderFd, const std::string& name,
                                                  const std::function<bool(const std::string& name)>& isOwn) {
    Wanted& wanted = *rows_[row].wanted;
    Folder& folder = *wanted.folder;
    const unsigned number = rows_[row].number;
    std::string own = Candidate(name, number, wanted);
    if (!folder.Taken(folderFd, own) && wanted.limit == 0 && own.size() > NameLimit(folderFd)) {
        // An earlier run that found the name too long wrote it shortened.
        Wanted shortened = wanted;
        shortened.limit = NameLimit(folderFd);
        if (folder.Taken(folderFd, Candidate(name, number, shortened))) {
            wanted.limit = shortened.limit;
            own = Candidate(name, number, wanted);
        }
    }
    if (!folder.Taken(folderFd, own)) return std::nullopt;
    if (isOwn(own)) return own;
    for (unsigned n = std::max(wanted.nextFree, wanted.rows);; ++n) {
        const std::string candidate = Candidate(name, n, wanted);
        if (!folder.Taken(folderFd, candidate)) return std::nullopt;
        if (isOwn(candidate)) {
            wanted.nextFree = std::max(wanted.nextFree, n + 1);
            return candidate;
        }
    }
}

Result<PlacedName> OutputNames::PlaceFolder(int parentFd, std::u16string_view wanted, const NamePlacer& place) {
    bool refused = RefusesWindowsCharacters(parentFd);
    const std::string asWanted = ToUtf8(OnDiskName(wanted, false));
    std::string name = refused ? WithoutWindowsRefused(asWanted) : asWanted;
    std::size_t limit = 0;
    int error = 0;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        // Every row of a folder too long to make lands in the same shortened folder.
        const std::string candidate = limit == 0 ? name : ShortenedName(name, 1, limit);
        error = place(candidate);
        if (error == 0) return PlacedName{candidate, limit != 0};
        if (error == ENAMETOOLONG && limit == 0) {
            limit = NameLimit(parentFd);
        } else if (IsRefusal(error) && !refused && HasWindowsRefused(candidate)) {
            LearnRefusal(parentFd);
            refused = true;
            name = WithoutWindowsRefused(name);
        } else {
            break;
        }
    }
    return SystemError(error, "folder " + asWanted);
}

}  // namespace kestrova
