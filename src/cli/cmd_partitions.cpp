// kestrova-cli partitions IMAGE: the partition table of a whole-disk image or device, one line
// per partition with the volume name that scans it (IMAGE#N) and its start (IMAGE@START names
// the volume there too). A volume name (IMAGE#N, IMAGE@START) is looked into as a partition
// device would be. Volumes that no table entry names (a table lost or damaged, a partition
// deleted) follow as IMAGE@START: the quick search always, the thorough one with --search.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "json_writer.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/lost_partitions.h"
#include "terminal_text.h"
#include "volume/boot_sector.h"
#include "volume/container_volume.h"
#include "volume/container_words.h"
#include "volume/disk_file.h"
#include "volume/partition_table.h"
#include "volume/partition_volume.h"
#include "volume/volume_kind.h"
#include "volume/volume_name.h"

namespace kestrova::cli {

namespace {

struct PartitionsOptions {
    std::string image;
    bool json = false;
    bool search = false;
};

// The Type column of a volume that no table entry names.
constexpr char kLostVolumeType[] = "(no table entry)";

struct Row {
    std::string number, path, start, size, megabytes, type, fileSystem;
};

const char* SchemeName(PartitionScheme scheme) { return scheme == PartitionScheme::Gpt ? "GPT" : "MBR"; }

// The name that opens a partition: IMAGE#N of a whole file or device. A table found inside a
// volume that is itself a partition or lies at an offset has partitions no name reaches.
std::string PartitionName(const VolumeName& image, unsigned number) {
    if (image.kind != VolumeName::Kind::Whole) return "-";
    return VolumeName::PartitionOf(image.file, number).Text();
}

Row MakeRow(const VolumeName& image, const PartitionTable& table, const Partition& partition,
            const std::string& fileSystem) {
    std::string type = DescribePartitionType(table.scheme, partition);
    if (!partition.name.empty()) type += " \"" + ToUtf8(partition.name) + "\"";
    // Megabytes of 1,000,000 bytes, cut, as the disk list counts them.
    return Row{std::to_string(partition.number),
               partition.extended ? "-" : PartitionName(image, partition.number),
               std::to_string(partition.start),
               std::to_string(partition.size),
               std::to_string(partition.size / 1000000),
               type,
               partition.extended ? "(extended)" : fileSystem};
}

void PrintTable(std::FILE* out, const std::vector<Row>& rows) {
    std::vector<Row> all{{"#", "Volume", "Start (bytes)", "Size (bytes)", "Size (MB)", "Type", "File system"}};
    // A GPT partition's name comes from the disk: its control characters are shown as escapes.
    for (Row row : rows) {
        row.path = TerminalTextUtf8(row.path);
        row.type = TerminalTextUtf8(row.type);
        all.push_back(std::move(row));
    }
    std::size_t widths[6] = {};
    for (const Row& row : all) {
        const std::string* cells[] = {&row.number, &row.path, &row.start, &row.size, &row.megabytes, &row.type};
        for (std::size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], cells[i]->size());
    }
    for (const Row& row : all)
        std::fprintf(out, "%-*s  %-*s  %*s  %*s  %*s  %-*s  %s\n", static_cast<int>(widths[0]), row.number.c_str(),
                     static_cast<int>(widths[1]), row.path.c_str(), static_cast<int>(widths[2]), row.start.c_str(),
                     static_cast<int>(widths[3]), row.size.c_str(), static_cast<int>(widths[4]), row.megabytes.c_str(),
                     static_cast<int>(widths[5]), row.type.c_str(), row.fileSystem.c_str());
}

// A found volume's row: no number, its name IMAGE@START.
Row MakeLostRow(const std::string& image, const FoundVolume& volume) {
    return Row{"-",
               LostVolumeName(image, volume),
               std::to_string(volume.start),
               std::to_string(volume.size),
               std::to_string(volume.size / 1000000),
               kLostVolumeType,
               ClassifiedKindName(volume.kind)};
}

void PrintJson(std::FILE* out, const std::vector<Row>& rows) {
    std::fputs("[", out);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::fprintf(out,
                     "%s\n  {\"number\": %s, \"volume\": %s, \"start\": %s, \"size\": %s, \"type\": %s, "
                     "\"fileSystem\": %s}",
                     i == 0 ? "" : ",", row.number == "-" ? "null" : row.number.c_str(),
                     JsonString(FromUtf8(row.path)).c_str(), row.start.c_str(), row.size.c_str(),
                     JsonString(FromUtf8(row.type)).c_str(), JsonString(FromUtf8(row.fileSystem)).c_str());
    }
    std::fputs(rows.empty() ? "]\n" : "\n]\n", out);
}

// The error's context says what failed ("open disk.img", "the GPT header claims ..."); the
// system's text follows it.
int Fail(std::FILE* err, const std::string& where, const Error& error) {
    if (IsContainerRefusal(error)) {
        std::fprintf(err, "%s%s\n", where.empty() ? "" : (where + ": ").c_str(), error.context.c_str());
        return 1;
    }
    std::fprintf(err, "%s%s: %s\n", where.empty() ? "" : (where + ": ").c_str(), error.context.c_str(),
                 ToUtf8(SystemErrorText(error.code)).c_str());
    return 1;
}

// The file system of a volume whose first sector no reader takes, when its backup boot sector
// is read instead: "FAT32, through its backup boot sector".
std::string BackupReadName(Volume& volume, const std::string& primaryName) {
    auto head = ReadVolumeHead(volume);
    if (!head.ok() || head->size() < kBootSectorSize) return primaryName;
    const VolumeHeadChoice chosen = ChooseVolumeHead(volume, std::move(head).value());
    if (chosen.scan.classified.copy == BootSectorCopy::Primary || chosen.scan.reader == nullptr) return primaryName;
    return std::string(ClassifiedKindName(chosen.scan.classified.kind)) + ", through its backup boot sector";
}

// The thorough search of the whole file or device under image (the file of "disk.img#2"), with
// the progress bar on a terminal; Ctrl-C stops it and keeps what it found.
LostVolumes SearchThoroughly(const std::string& image, std::FILE* err, bool& interrupted) {
    CliHost host(err);
    host.showProgressBar = isatty(fileno(err)) != 0;
    host.onCancel = [&] { interrupted = true; };
    InstallInterruptHandler();
    const std::string diskPath = ParseVolumeName(image).file;
    auto disk = OpenVolumePath(diskPath);
    if (!disk.ok()) {
        if (!ShowIfNotAVolume(host, disk.error())) {
            host.ShowLastError(disk.error().code);
            host.ShowMessage(MessageForm::Product, messages::kCantOpenDisk);
        }
        return {};
    }
    // A damaged table is no guide to where the volumes lie: the whole disk is searched.
    auto table = ReadPartitionTable(**disk);
    host.ShowProgress(true);
    host.SetProgressDetail(u"Searching " + FromUtf8(diskPath) + u" for lost partitions");
    using Clock = std::chrono::steady_clock;
    // Ctrl-C is looked for about every 20 ms: often enough, rarely enough to cost nothing.
    constexpr auto kLookInterval = std::chrono::milliseconds(20);
    Clock::time_point lastLook{};
    int shownPosition = -1;
    ProgressBy shown([&](std::uint64_t passed, std::uint64_t total) {
        const int position = total == 0 ? 100 : static_cast<int>(passed / (total / 100 + 1));
        if (position != shownPosition) host.SetProgressPos(position);
        shownPosition = position;
        if (Clock::now() - lastLook < kLookInterval) return !interrupted;
        lastLook = Clock::now();
        host.PumpMessages();
        return !interrupted;
    });
    LostVolumes found =
        FindLostVolumes(**disk, table.ok() ? &table.value() : nullptr, LostSearchDepth::Thorough, &shown);
    host.ShowProgress(false);
    return found;
}

void PrintLostOnly(std::FILE* out, const std::string& image, const std::vector<Row>& lost, bool json) {
    if (json) {
        PrintJson(out, lost);
        return;
    }
    std::fprintf(out, "%s holds no partition table; volumes found on it:\n", image.c_str());
    PrintTable(out, lost);
}

// An E01 image's case data, above its partitions: what the examiner's tool wrote of the
// acquisition, and the hashes "image verify" checks.
void PrintCaseData(std::FILE* out, const std::string& image) {
    const std::optional<ImageCaseData> data = ReadImageCaseData(image);
    const std::string facts = data ? CaseDataText(*data) : std::string();
    if (!facts.empty())
        std::fprintf(out, "%s: E01 image: %s\n", TerminalTextUtf8(image).c_str(), TerminalTextUtf8(facts).c_str());
}

int RunPartitions(const PartitionsOptions& options, std::FILE* out, std::FILE* err) {
    const VolumeName image = ParseVolumeName(options.image);
    auto disk = OpenVolume(image);
    if (!disk.ok() && IsNotAVolume(disk.error())) {
        std::fprintf(err, "%s: %s\n", TerminalTextUtf8(options.image).c_str(), ToUtf8(kNeitherDiskNorImage).c_str());
        return kExitFailure;
    }
    if (!disk.ok()) return Fail(err, "", disk.error());
    auto table = ReadPartitionTable(**disk);
    // Volumes no entry names, searched for where the table leaves room (or everywhere).
    bool interrupted = false;
    const LostVolumes lost =
        options.search ? SearchThoroughly(options.image, err, interrupted)
                       : FindLostVolumes(**disk, table.ok() ? &table.value() : nullptr, LostSearchDepth::Quick);
    std::vector<Row> lostRows;
    for (const FoundVolume& volume : lost.volumes) lostRows.push_back(MakeLostRow(options.image, volume));
    if (!table.ok()) {
        Fail(err, options.image, table.error());
        if (!lostRows.empty()) PrintLostOnly(out, options.image, lostRows, options.json);
        return interrupted ? kExitCancelled : kExitFailure;
    }
    std::vector<Row> rows;
    for (const Partition& partition : table->partitions) {
        auto fileSystem = PartitionFileSystem(**disk, partition);
        if (!fileSystem.ok())
            return Fail(err, "partition " + std::to_string(partition.number) + " of " + options.image,
                        fileSystem.error());
        rows.push_back(MakeRow(image, *table, partition, fileSystem.value()));
    }
    if (table->scheme == PartitionScheme::None && !lostRows.empty()) {
        PrintLostOnly(out, options.image, lostRows, options.json);
    } else if (options.json) {
        rows.insert(rows.end(), lostRows.begin(), lostRows.end());
        PrintJson(out, rows);
    } else if (table->scheme == PartitionScheme::None) {
        PrintCaseData(out, options.image);
        Partition whole;
        whole.size = (*disk)->Size();
        auto fileSystem = PartitionFileSystem(**disk, whole);
        std::fprintf(out, "%s holds no partition table; it is one volume (%s)\n", options.image.c_str(),
                     fileSystem.ok() ? BackupReadName(**disk, *fileSystem).c_str() : "unreadable");
    } else {
        PrintCaseData(out, options.image);
        std::fprintf(out, "%s: %s partition table, %u-byte sectors\n", options.image.c_str(), SchemeName(table->scheme),
                     table->sectorSize);
        rows.insert(rows.end(), lostRows.begin(), lostRows.end());
        PrintTable(out, rows);
    }
    for (const std::string& note : table->notes) std::fprintf(err, "note: %s\n", note.c_str());
    return interrupted ? kExitCancelled : kExitSuccess;
}

}  // namespace

void AddPartitionsCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<PartitionsOptions>();
    CLI::App* partitions = app.add_subcommand(
        "partitions",
        "List the partitions of a whole-disk image or device (MBR, extended/logical, GPT): number, "
        "start, size, type and file system. Scan or restore one as IMAGE#N, or as IMAGE@START with its "
        "start in bytes. Volumes that no table entry names (a lost or damaged table, a deleted partition) "
        "are searched for where volumes start and listed as IMAGE@START.");
    partitions->add_option("IMAGE", options->image, "whole-disk image file or device (or IMAGE#N, IMAGE@START)")
        ->required();
    partitions->add_flag("--json", options->json, "print the partitions as one JSON array for scripts");
    partitions->add_flag("--search", options->search,
                         "search the whole disk for lost volumes, every sector once, with a progress bar; "
                         "Ctrl-C stops the search and lists what it found");
    partitions->callback(
        [options, &context] { context.exitStatus = RunPartitions(*options, context.out, context.err); });
}

}  // namespace kestrova::cli
