#include "saved/scan_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/bytes.h"
#include "saved/stored_row.h"

namespace kestrova {

namespace {

// STRICT tables: a value of the wrong type is refused when written, so a file this program
// wrote holds no surprise; one edited by hand is checked field by field all the same.
constexpr char kSchema[] = R"sql(
CREATE TABLE scan (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  volume_path TEXT NOT NULL,
  volume_size INTEGER NOT NULL,
  file_system TEXT NOT NULL,
  serial TEXT NOT NULL,
  boot_sector_sha256 TEXT NOT NULL,
  first_mib_sha256 TEXT NOT NULL,
  head_copy INTEGER NOT NULL,
  head_offset INTEGER NOT NULL,
  depth TEXT NOT NULL,
  filter BLOB NOT NULL,
  state TEXT NOT NULL,
  closed_before INTEGER NOT NULL,
  bytes_done INTEGER NOT NULL,
  bytes_total INTEGER NOT NULL,
  saved_at INTEGER NOT NULL
) STRICT;
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL
) STRICT;
CREATE TABLE files (
  number INTEGER PRIMARY KEY,
  name BLOB NOT NULL,
  long_name BLOB NOT NULL,
  folder INTEGER NOT NULL REFERENCES folders(id),
  size INTEGER NOT NULL,
  position INTEGER NOT NULL,
  entry_position INTEGER NOT NULL,
  unix_time INTEGER,
  parent_reference INTEGER NOT NULL,
  shown_time INTEGER,
  file_system TEXT NOT NULL,
  condition INTEGER NOT NULL,
  shortfall INTEGER NOT NULL,
  unreadable BLOB NOT NULL,
  locator_kind INTEGER NOT NULL,
  locator BLOB NOT NULL
) STRICT;
)sql";

constexpr char kInsertRow[] =
    "INSERT INTO files (number, name, long_name, folder, size, position, entry_position, unix_time, "
    "parent_reference, shown_time, file_system, condition, shortfall, unreadable, locator_kind, locator) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

constexpr char kSelectRows[] =
    "SELECT files.number, files.name, files.long_name, folders.path, files.size, files.position, files.entry_position, "
    "files.unix_time, files.parent_reference, files.shown_time, files.file_system, files.condition, files.shortfall, "
    "files.unreadable, files.locator_kind, files.locator FROM files LEFT JOIN folders ON folders.id = files.folder "
    "ORDER BY files.number";

constexpr char kSelectHeader[] =
    "SELECT volume_path, volume_size, file_system, serial, boot_sector_sha256, first_mib_sha256, head_copy, "
    "head_offset, depth, filter, state, closed_before, bytes_done, bytes_total, saved_at FROM scan WHERE id = 1";

ScanFileError Bad(std::string detail) {
    ScanFileError error;
    error.fault = ScanFileFault::BadContents;
    error.detail = std::move(detail);
    return error;
}

std::vector<std::uint8_t> UnitBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes(text.size() * 2);
    for (std::size_t at = 0; at < text.size(); ++at) StoreLe(bytes, at * 2, text[at], 2);
    return bytes;
}

// UTF-16LE units; nothing for an odd byte count.
std::optional<std::u16string> UnitsOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const ByteView view(bytes);
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t at = 0; at < text.size(); ++at) text[at] = static_cast<char16_t>(view.Le16(at * 2));
    return text;
}

const char* StateText(SavedScanState state) {
    switch (state) {
        case SavedScanState::Running:
            return "running";
        case SavedScanState::Done:
            return "done";
        case SavedScanState::Cancelled:
            return "cancelled";
        case SavedScanState::Failed:
            return "failed";
    }
    return "running";
}

std::optional<SavedScanState> StateOf(const std::string& text) {
    for (SavedScanState state :
         {SavedScanState::Running, SavedScanState::Done, SavedScanState::Cancelled, SavedScanState::Failed})
        if (text == StateText(state)) return state;
    return std::nullopt;
}

// The application_id and version first: a database of another program, or of a later schema,
// is refused before its tables are read.
Result<void, ScanFileError> CheckSchema(SqliteDatabase& database) {
    auto application = database.PragmaInteger("application_id");
    if (!application.ok()) return application.error();
    if (*application != kScanFileApplicationId) {
        ScanFileError error;
        error.fault = ScanFileFault::NotAScanFile;
        return error;
    }
    auto version = database.PragmaInteger("user_version");
    if (!version.ok()) return version.error();
    if (*version > kScanFileVersion) {
        ScanFileError error;
        error.fault = ScanFileFault::NewerVersion;
        error.version = *version;
        return error;
    }
    if (*version < 1) return Bad("no schema version");
    return {};
}

Result<SqliteDatabase, ScanFileError> OpenChecked(const std::string& path, SqliteDatabase::Mode mode) {
    auto database = SqliteDatabase::Open(path, mode);
    if (!database.ok()) return database.error();
    if (auto checked = CheckSchema(*database); !checked.ok()) return checked.error();
    return std::move(database).value();
}

Result<SavedScanHeader, ScanFileError> ReadHeader(SqliteDatabase& database) {
    auto statement = database.Prepare(kSelectHeader);
    if (!statement.ok()) return statement.error();
    auto row = statement->Step();
    if (!row.ok()) return row.error();
    if (!*row) return Bad("no scan in the file");
    SqliteStatement& s = *statement;
    for (int column : {1, 6, 7, 11, 12, 13, 14})
        if (!s.IsInteger(column) || s.Integer(column) < 0) return Bad("the scan's numbers are not numbers");
    SavedScanHeader header;
    header.volume.path = s.Text(0);
    header.volume.size = static_cast<std::uint64_t>(s.Integer(1));
    const auto kind = KindOfName(s.Text(2));
    if (!kind) return Bad("a file system no scan names");
    header.volume.kind = *kind;
    header.volume.serial = s.Text(3);
    header.volume.bootSectorSha256 = s.Text(4);
    header.volume.firstMibSha256 = s.Text(5);
    header.volume.headCopy = static_cast<int>(s.Integer(6) & 0xff);
    header.volume.headOffset = static_cast<std::uint64_t>(s.Integer(7));
    if (s.Integer(6) > 1 || header.volume.headOffset >= header.volume.size)
        return Bad("a boot sector copy outside the volume");
    const std::string depth = s.Text(8);
    if (depth != "normal" && depth != "deep") return Bad("a scan of a kind no scan is");
    header.depth = depth == "deep" ? ScanDepth::Deep : ScanDepth::Normal;
    const auto filter = UnitsOf(s.Blob(9));
    if (!filter) return Bad("a filter whose bytes do not parse");
    header.filter = *filter;
    const auto state = StateOf(s.Text(10));
    if (!state) return Bad("a scan state no scan has");
    header.state = *state;
    header.closedBefore = static_cast<std::uint64_t>(s.Integer(11));
    header.bytesDone = static_cast<std::uint64_t>(s.Integer(12));
    header.bytesTotal = static_cast<std::uint64_t>(s.Integer(13));
    header.savedAt = s.Integer(14);
    if (header.closedBefore > header.volume.size || header.bytesDone > header.bytesTotal)
        return Bad("a deep scan's progress past the volume's end");
    return header;
}

// One row's columns as a stored row, each of the type this program writes.
Result<StoredRow, std::string> StoredRowAt(const SqliteStatement& s) {
    for (int column : {4, 5, 6, 8, 11, 12, 14})
        if (!s.IsInteger(column)) return std::string("a number that is not one");
    for (int column : {7, 9})
        if (!s.IsNull(column) && !s.IsInteger(column)) return std::string("a time that is not a number");
    if (s.IsNull(3)) return std::string("a folder the folder table does not have");
    StoredRow stored;
    const auto name = UnitsOf(s.Blob(1));
    const auto longName = UnitsOf(s.Blob(2));
    const auto folder = UnitsOf(s.Blob(3));
    if (!name || !longName || !folder) return std::string("a name whose bytes do not parse");
    stored.name = *name;
    stored.longName = *longName;
    stored.folder = *folder;
    stored.size = static_cast<std::uint64_t>(s.Integer(4));
    stored.position = s.Integer(5);
    stored.entryPosition = s.Integer(6);
    if (!s.IsNull(7)) stored.unixTime = s.Integer(7);
    stored.parentReference = static_cast<std::uint64_t>(s.Integer(8));
    if (!s.IsNull(9)) stored.shownTime = s.Integer(9);
    stored.fileSystem = s.Text(10);
    if (s.Integer(11) < -1 || s.Integer(11) > 100) return std::string("a condition past 100%");
    stored.conditionPercent = static_cast<std::int8_t>(s.Integer(11));
    if (s.Integer(12) < 0 || s.Integer(12) > 0xff) return std::string("a shortfall no scan writes");
    stored.shortfall = static_cast<std::uint8_t>(s.Integer(12));
    const auto unreadable = s.Blob(13);
    stored.unreadable.assign(unreadable.begin(), unreadable.end());
    if (s.Integer(14) < 0 || s.Integer(14) > 0xff) return std::string("a locator of a kind no scan writes");
    stored.locatorKind = static_cast<StoredLocatorKind>(s.Integer(14));
    const auto locator = s.Blob(15);
    stored.locator.assign(locator.begin(), locator.end());
    return stored;
}

// text as UTF-16LE into bytes, which keep their room.
void PutUnits(std::u16string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.resize(text.size() * 2);
    for (std::size_t at = 0; at < text.size(); ++at) StoreLe(bytes, at * 2, text[at], 2);
}

// A row's record and its names' bytes, made again for every row in the same room; bound in
// place, they stay until the insert has run.
struct RowBinding {
    StoredRow stored;
    std::vector<std::uint8_t> name, longName;
};

void BindRow(SqliteStatement& insert, std::int64_t number, RowBinding& binding, std::int64_t folder) {
    const StoredRow& stored = binding.stored;
    insert.BindInteger(1, number);
    PutUnits(stored.name, binding.name);
    PutUnits(stored.longName, binding.longName);
    insert.BindBlobInPlace(2, binding.name);
    insert.BindBlobInPlace(3, binding.longName);
    insert.BindInteger(4, folder);
    insert.BindInteger(5, static_cast<std::int64_t>(stored.size));
    insert.BindInteger(6, stored.position);
    insert.BindInteger(7, stored.entryPosition);
    if (stored.unixTime) insert.BindInteger(8, *stored.unixTime);
    insert.BindInteger(9, static_cast<std::int64_t>(stored.parentReference));
    if (stored.shownTime) insert.BindInteger(10, *stored.shownTime);
    insert.BindText(11, stored.fileSystem);
    insert.BindInteger(12, stored.conditionPercent);
    insert.BindInteger(13, stored.shortfall);
    insert.BindBlobInPlace(14, stored.unreadable);
    insert.BindInteger(15, static_cast<std::int64_t>(stored.locatorKind));
    insert.BindBlobInPlace(16, stored.locator);
}

ScanFileError WriteError(const ScanFileError& error) {
    ScanFileError failed = error;
    failed.fault = ScanFileFault::CantWrite;
    return failed;
}

}  // namespace

bool LooksLikeScanFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    std::uint8_t header[100] = {};
    const ssize_t read = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (read != static_cast<ssize_t>(sizeof header)) return false;
    const ByteView view(header, sizeof header);
    if (!view.Equals(0, "SQLite format 3", 16)) return false;
    // SQLite's header stores its integers big-endian.
    std::uint32_t application = 0;
    for (std::size_t at = 68; at < 72; ++at) application = application << 8 | view.Le8(at);
    return application == kScanFileApplicationId;
}

Result<SavedScanHeader, ScanFileError> ReadScanFileHeader(const std::string& path) {
    auto database = OpenChecked(path, SqliteDatabase::Mode::ReadOnly);
    if (!database.ok()) return database.error();
    return ReadHeader(*database);
}

Result<SavedScanHeader, ScanFileError> ReadScanFile(const std::string& path,
                                                    const std::function<void(FoundFile)>& add) {
    auto database = OpenChecked(path, SqliteDatabase::Mode::ReadOnly);
    if (!database.ok()) return database.error();
    auto header = ReadHeader(*database);
    if (!header.ok()) return header.error();
    auto statement = database->Prepare(kSelectRows);
    if (!statement.ok()) return statement.error();
    for (std::int64_t expected = 0;; ++expected) {
        auto row = statement->Step();
        if (!row.ok()) return row.error();
        if (!*row) break;
        const std::string where = "row " + std::to_string(expected + 1) + ": ";
        if (statement->Integer(0) != expected) return Bad(where + "rows missing or out of order");
        auto stored = StoredRowAt(*statement);
        if (!stored.ok()) return Bad(where + stored.error());
        auto file = RowOfStored(*stored);
        if (!file.ok()) return Bad(where + file.error());
        if (auto fits = RowFitsVolume(*file, header->volume.size, header->volume.kind); !fits.ok())
            return Bad(where + fits.error());
        add(std::move(file).value());
    }
    return header;
}

Result<ScanFileWriter, ScanFileError> ScanFileWriter::Create(const std::string& path, const SavedScanHeader& header) {
    // O_EXCL: a scan file is never written over another file, nor through a link planted there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        ScanFileError error;
        error.fault = ScanFileFault::CantOpen;
        error.systemError = errno;
        return error;
    }
    ::close(fd);
    auto database = SqliteDatabase::Open(path, SqliteDatabase::Mode::Create);
    if (!database.ok()) return database.error();
    ScanFileWriter writer(std::move(database).value());
    writer.volumeSize_ = header.volume.size;
    SqliteDatabase& db = writer.database_;
    // A write-ahead log: a commit does not wait for the disk, and a killed scan leaves every
    // committed transaction readable. Finish folds it back into the one file.
    const std::string setup = "PRAGMA application_id=" + std::to_string(kScanFileApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kScanFileVersion) +
                              "; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
    if (auto done = db.Execute(setup.c_str()); !done.ok()) return WriteError(done.error());
    if (auto done = db.Execute("BEGIN"); !done.ok()) return WriteError(done.error());
    if (auto done = db.Execute(kSchema); !done.ok()) return WriteError(done.error());
    auto insert = db.Prepare(
        "INSERT INTO scan (id, volume_path, volume_size, file_system, serial, boot_sector_sha256, "
        "first_mib_sha256, head_copy, head_offset, depth, filter, state, closed_before, bytes_done, bytes_total, "
        "saved_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, 0, 0, ?12)");
    if (!insert.ok()) return WriteError(insert.error());
    const VolumeIdentity& volume = header.volume;
    insert->BindText(1, volume.path);
    insert->BindInteger(2, static_cast<std::int64_t>(volume.size));
    insert->BindText(3, FileSystemKindName(volume.kind));
    insert->BindText(4, volume.serial);
    insert->BindText(5, volume.bootSectorSha256);
    insert->BindText(6, volume.firstMibSha256);
    insert->BindInteger(7, volume.headCopy);
    insert->BindInteger(8, static_cast<std::int64_t>(volume.headOffset));
    insert->BindText(9, header.depth == ScanDepth::Deep ? "deep" : "normal");
    insert->BindBlob(10, UnitBytes(header.filter));
    insert->BindText(11, StateText(SavedScanState::Running));
    insert->BindInteger(12, static_cast<std::int64_t>(std::time(nullptr)));
    if (auto done = insert->Run(); !done.ok()) return WriteError(done.error());
    if (auto done = db.Execute("COMMIT"); !done.ok()) return WriteError(done.error());
    return writer;
}

Result<ScanFileWriter, ScanFileError> ScanFileWriter::Reopen(const std::string& path) {
    auto database = OpenChecked(path, SqliteDatabase::Mode::ReadWrite);
    if (!database.ok()) return database.error();
    auto header = ReadHeader(*database);
    if (!header.ok()) return header.error();
    ScanFileWriter writer(std::move(database).value());
    writer.volumeSize_ = header->volume.size;
    if (auto done = writer.database_.Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !done.ok())
        return WriteError(done.error());
    auto count = writer.database_.Prepare("SELECT count(*) FROM files");
    if (!count.ok()) return count.error();
    auto row = count->Step();
    if (!row.ok()) return row.error();
    writer.rowsWritten_ = *row ? static_cast<std::size_t>(count->Integer(0)) : 0;
    auto folders = writer.database_.Prepare("SELECT id, path FROM folders");
    if (!folders.ok()) return folders.error();
    while (true) {
        auto next = folders->Step();
        if (!next.ok()) return next.error();
        if (!*next) break;
        const auto path16 = UnitsOf(folders->Blob(1));
        if (!path16) return Bad("a folder whose bytes do not parse");
        writer.folders_.emplace(*path16, folders->Integer(0));
    }
    return writer;
}

Result<std::int64_t, ScanFileError> ScanFileWriter::FolderId(const std::u16string& folder) {
    if (const auto found = folders_.find(folder); found != folders_.end()) return found->second;
    const auto id = static_cast<std::int64_t>(folders_.size());
    auto insert = database_.Prepare("INSERT INTO folders (id, path) VALUES (?1, ?2)");
    if (!insert.ok()) return WriteError(insert.error());
    insert->BindInteger(1, id);
    insert->BindBlob(2, UnitBytes(folder));
    if (auto done = insert->Run(); !done.ok()) return WriteError(done.error());
    folders_.emplace(folder, id);
    return id;
}

Result<void, ScanFileError> ScanFileWriter::InsertRows(const RowAt& row, std::size_t from, std::size_t to) {
    auto insert = database_.Prepare(kInsertRow);
    if (!insert.ok()) return WriteError(insert.error());
    RowBinding binding;
    // Rows of one folder come one after another: its id is looked up once for them.
    std::u16string lastFolder;
    std::int64_t lastFolderId = -1;
    for (std::size_t at = from; at < to; ++at) {
        StoreRowInto(row(at), binding.stored);
        if (lastFolderId < 0 || binding.stored.folder != lastFolder) {
            auto folder = FolderId(binding.stored.folder);
            if (!folder.ok()) return folder.error();
            lastFolderId = *folder;
            lastFolder = binding.stored.folder;
        }
        BindRow(*insert, static_cast<std::int64_t>(at), binding, lastFolderId);
        if (auto done = insert->Run(); !done.ok()) return WriteError(done.error());
    }
    return {};
}

Result<void, ScanFileError> ScanFileWriter::AppendRows(const RowAt& row, std::size_t from, std::size_t to) {
    if (from >= to) return {};
    if (auto done = database_.Execute("BEGIN"); !done.ok()) return WriteError(done.error());
    if (auto done = InsertRows(row, from, to); !done.ok()) {
        (void)database_.Execute("ROLLBACK");
        return done;
    }
    if (auto done = database_.Execute("COMMIT"); !done.ok()) return WriteError(done.error());
    rowsWritten_ = to;
    return {};
}

Result<void, ScanFileError> ScanFileWriter::ReplaceRows(const RowAt& row, std::size_t count) {
    if (auto done = database_.Execute("BEGIN; DELETE FROM files; DELETE FROM folders;"); !done.ok())
        return WriteError(done.error());
    folders_.clear();
    if (auto done = InsertRows(row, 0, count); !done.ok()) {
        (void)database_.Execute("ROLLBACK");
        folders_.clear();
        return done;
    }
    if (auto done = database_.Execute("COMMIT"); !done.ok()) return WriteError(done.error());
    rowsWritten_ = count;
    return {};
}

Result<void, ScanFileError> ScanFileWriter::SetProgress(std::uint64_t closedBefore, std::uint64_t bytesDone,
                                                        std::uint64_t bytesTotal) {
    auto update = database_.Prepare(
        "UPDATE scan SET closed_before = ?1, bytes_done = ?2, bytes_total = ?3, saved_at = ?4 WHERE id = 1");
    if (!update.ok()) return WriteError(update.error());
    update->BindInteger(1, static_cast<std::int64_t>(closedBefore));
    update->BindInteger(2, static_cast<std::int64_t>(bytesDone));
    update->BindInteger(3, static_cast<std::int64_t>(bytesTotal));
    update->BindInteger(4, static_cast<std::int64_t>(std::time(nullptr)));
    if (auto done = update->Run(); !done.ok()) return WriteError(done.error());
    return {};
}

Result<void, ScanFileError> ScanFileWriter::Finish(SavedScanState state) {
    auto update = database_.Prepare("UPDATE scan SET state = ?1, saved_at = ?2 WHERE id = 1");
    if (!update.ok()) return WriteError(update.error());
    update->BindText(1, StateText(state));
    update->BindInteger(2, static_cast<std::int64_t>(std::time(nullptr)));
    if (auto done = update->Run(); !done.ok()) return WriteError(done.error());
    // Back to a rollback journal: the finished file is one file that a read-only open reads
    // where it lies, even on a medium it may not write.
    if (auto done = database_.Execute("PRAGMA journal_mode=DELETE;"); !done.ok()) return WriteError(done.error());
    return {};
}

}  // namespace kestrova
