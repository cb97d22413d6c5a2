#include "rows/free_space_scan.h"

namespace kestrova {

namespace {

FreeExtentOptions BoundTo(ScanSink& sink, FreeExtentOptions options) {
    // Cancel is answered before the next read; the rows found so far stay.
    options.keepGoing = [&sink] { return sink.KeepGoing(); };
    // An unreadable stretch is reported; the scan goes on with the next one.
    options.readFailed = [&sink](const ReadProblem& problem) { sink.Report(problem); };
    options.progress = [&sink](std::uint64_t done, std::uint64_t total) {
        sink.SetProgress(static_cast<int>(done * 100 / total));
    };
    return options;
}

}  // namespace

FreeSpaceScan::FreeSpaceScan(Volume& volume, const UnitGeometry& geometry, FreeExtentOptions options, ScanSink& sink)
    : sink_(sink), reader_(volume, geometry, BoundTo(sink, std::move(options))) {}

ReadOutcome FreeSpaceScan::Run(const FreeSpaceLook& look) {
    while (std::optional<FreeExtent> extent = reader_.Next()) {
        if (look.beforeSink) look.beforeSink(*extent);
        sink_.FreeSpaceRead(*extent, reader_.bytesDone(), reader_.bytesTotal());
        if (look.afterSink) look.afterSink(*extent);
    }
    return reader_.stopped() ? ReadOutcome::Cancelled : ReadOutcome::Done;
}

}  // namespace kestrova
