// The names a batch restore gives its outputs on disk. A row's name is the name it wants, made
// writable: each control character becomes "_" (a terminal listing the folder would obey it), and
// so does each of "*:<>?\| on a file system that refused one. Rows that want one name in one
// folder are numbered in row order ("name", "name (1)", "name (2)"...), so a second run of the
// same batch gives each row the name the first run gave it; a name already taken by an entry the
// batch did not make gets the first number past the rows' own that the folder's listing shows
// free. Each row costs one try, two when its name was taken, and no count of tries drops a row.
// A name the file system refuses as too long is cut on a whole code point to fit, its extension
// kept and its stem ending in "~N" (N counting from 1 in row order, as numbers do).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace kestrova {

// The entry's name in its folder, as written, and whether it was cut to fit.
struct PlacedName {
    std::string name;
    bool shortened = false;
};

// Makes the entry called name in the folder (creates the file, makes the folder, or renames a
// finished output to it): 0 when made, else the errno (EEXIST: an entry has that name).
using NamePlacer = std::function<int(const std::string& name)>;

// name with each control character (U+0000-U+001F, U+007F-U+009F) as "_", and with
// refusesWindowsCharacters each of "*:<>?\| too.
std::u16string OnDiskName(std::u16string_view name, bool refusesWindowsCharacters);
// The characters of name (UTF-8) that FAT and exFAT refuse ("*:<>?\|), each once, in the order
// of that list; "" when it has none.
std::string WindowsRefusedIn(std::string_view name);
// "name (n).ext" for the n-th row after the first that wants "name.ext" (n >= 1).
std::string NumberedName(const std::string& name, unsigned n);
// name (UTF-8) cut to at most maxBytes on a whole code point, "~n" ending its stem; the extension
// is kept when it looks like one (at most 32 bytes).
std::string ShortenedName(const std::string& name, unsigned n, std::size_t maxBytes);

class OutputNames {
public:
    // One row of the batch: its folder under the batch's folder ("docs/old", "" for the folder
    // itself) and the name it wants there.
    struct Row {
        std::string folder;
        std::u16string name;
    };
    // Every row of the batch, in row order: a row's number among those that want its name is
    // fixed here, whatever happens to the rows before it.
    explicit OutputNames(const std::vector<Row>& rows);
    ~OutputNames();
    OutputNames(const OutputNames&) = delete;
    OutputNames& operator=(const OutputNames&) = delete;

    // Gives row (an index into the rows given) its name in folderFd, the open folder of its
    // folder, through place. Fails with the errno of the last try when no name could be made.
    Result<PlacedName> Place(std::size_t row, int folderFd, const NamePlacer& place);
    // For a batch that leaves alone what an earlier run restored: the entry among the names row
    // takes, in the order Place tries them (its own, then the taken ones past the rows' own),
    // that isOwn says holds the row's file already; nothing when none does. Creates nothing.
    std::optional<std::string> FindOwn(std::size_t row, int folderFd,
                                       const std::function<bool(const std::string& name)>& isOwn);
    // A folder component wanted inside parentFd, made through place (which takes an existing
    // folder as made): the same characters made writable, and "~1" on a name too long.
    Result<PlacedName> PlaceFolder(int parentFd, std::u16string_view wanted, const NamePlacer& place);

private:
    struct Folder;
    struct Wanted;
    struct RowName {
        Wanted* wanted = nullptr;
        unsigned number = 0;  // among the rows that want its name in its folder
    };

    std::string Candidate(const std::string& name, unsigned number, const Wanted& wanted) const;
    unsigned NextFree(int folderFd, Wanted& wanted, const std::string& name);
    std::optional<std::string> FindOwnAs(std::size_t row, int folderFd, const std::string& name,
                                         const std::function<bool(const std::string& name)>& isOwn);
    bool RefusesWindowsCharacters(int folderFd) const;
    void LearnRefusal(int folderFd);

    std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
    std::unordered_map<std::string, std::unique_ptr<Wanted>> wanted_;
    std::vector<RowName> rows_;
    std::set<dev_t> refusingFileSystems_;
};

}  // namespace kestrova
