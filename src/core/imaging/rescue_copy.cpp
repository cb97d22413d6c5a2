#include "imaging/rescue_copy.h"

#include <algorithm>

#include "base/huge_pages.h"

namespace kestrova {

namespace {

class Rescuer {
public:
    explicit Rescuer(RescueJob& job)
        : job_(job), sector_(job.sectorSize == 0 ? 512 : job.sectorSize), lastSave_(std::chrono::steady_clock::now()) {}

    RescueResult Run() {
        // The buffer starts on a 2 MiB boundary, which every direct read's alignment divides.
        if (!buffer_.Reserve(kRescueBlock)) return {RescueEnd::Failed, ENOMEM};
        if (!CopyPass(true) || !CopyPass(false) || !TrimPass() ||
            !ReadSectorsPass(AreaStatus::NonScraped, RescuePhase::Scraping, 1))
            return result_;
        for (unsigned retry = 1; retry <= job_.retries; ++retry)
            if (!ReadSectorsPass(AreaStatus::BadSector, RescuePhase::Retrying, retry)) return result_;
        job_.map.currentPhase = RescuePhase::Finished;
        job_.map.currentPosition = job_.map.size();
        if (!Save()) return result_;
        return {RescueEnd::Finished, 0};
    }

private:
    // The sector boundary after offset, or end when that comes first.
    std::uint64_t SectorEnd(std::uint64_t offset, std::uint64_t end) const {
        return std::min(end, (offset / sector_ + 1) * sector_);
    }

    // Reads [offset, offset + length) into the buffer; true when every byte came.
    bool Read(std::uint64_t offset, std::size_t length) {
        job_.map.currentPosition = offset;
        auto read = job_.source.ReadAt(offset, std::span<std::uint8_t>(buffer_.data(), length));
        // A read that comes back short before the volume's end (a device that went away)
        // is as much a failure as an error.
        return read.ok() && read.value() == length;
    }

    // Writes the bytes just read into the image and marks them finished.
    bool Keep(std::uint64_t offset, std::size_t length) {
        Status written = job_.image.WriteAt(offset, std::span<const std::uint8_t>(buffer_.data(), length));
        if (!written.ok()) {
            // The map still says what the image really holds; keep it for a resume.
            (void)job_.saveMap();
            result_ = {RescueEnd::Failed, written.error().code};
            return false;
        }
        job_.map.Mark(offset, length, AreaStatus::Finished);
        return true;
    }

    // Reads one piece and settles it: finished, or the failure status. False to stop.
    bool Settle(std::uint64_t offset, std::size_t length, AreaStatus failure, bool& good) {
        good = Read(offset, length);
        if (good) {
            if (!Keep(offset, length)) return false;
        } else {
            job_.map.Mark(offset, length, failure);
        }
        return AfterRead();
    }

    bool Save() {
        lastSave_ = std::chrono::steady_clock::now();
        Status saved = job_.saveMap();
        if (saved.ok()) return true;
        result_ = {RescueEnd::Failed, saved.error().code};
        return false;
    }

    bool AfterRead() {
        if (std::chrono::steady_clock::now() - lastSave_ >= job_.saveInterval && !Save()) return false;
        const std::uint64_t done = job_.map.Bytes(AreaStatus::Finished) + job_.map.Bytes(AreaStatus::BadSector);
        if (job_.progress == nullptr || job_.progress->Step(done, job_.map.size())) return true;
        if (Save()) result_ = {RescueEnd::Cancelled, 0};
        return false;
    }

    void BeginPhase(RescuePhase phase, unsigned pass) {
        job_.map.currentPhase = phase;
        job_.map.currentPass = pass;
    }

    bool CopyPass(bool skipping) {
        BeginPhase(RescuePhase::Copying, skipping ? 1 : 2);
        std::uint64_t position = 0;
        std::uint64_t skip = kFirstSkip;
        while (auto area = job_.map.FindArea(AreaStatus::NonTried, position)) {
            // Reads end on block boundaries, so that after a short first read every read of a
            // healthy stretch is a whole aligned block.
            const auto length = static_cast<std::size_t>(
                std::min<std::uint64_t>(area->size, kRescueBlock - area->offset % kRescueBlock));
            bool good = false;
            if (!Settle(area->offset, length, AreaStatus::NonTrimmed, good)) return false;
            position = area->offset + length;
            if (good) {
                skip = kFirstSkip;
            } else if (skipping) {
                position = skip > UINT64_MAX - position ? UINT64_MAX : position + skip;
                skip = std::min(skip * 2, kLongestSkip);
            }
        }
        return Save();
    }

    bool TrimPass() {
        BeginPhase(RescuePhase::Trimming, 1);
        std::uint64_t position = 0;
        while (auto area = job_.map.FindArea(AreaStatus::NonTrimmed, position)) {
            std::uint64_t low = area->offset, high = area->end();
            bool good = true;
            while (good && low < high) {
                const std::uint64_t end = SectorEnd(low, high);
                if (!Settle(low, static_cast<std::size_t>(end - low), AreaStatus::BadSector, good)) return false;
                low = end;
            }
            good = true;
            while (good && high > low) {
                const std::uint64_t start = std::max(low, (high - 1) / sector_ * sector_);
                if (!Settle(start, static_cast<std::size_t>(high - start), AreaStatus::BadSector, good)) return false;
                high = start;
            }
            job_.map.Mark(low, high - low, AreaStatus::NonScraped);
            position = area->end();
        }
        return Save();
    }

    // Reads every sector of the areas of this status once: scraping, and each retry.
    bool ReadSectorsPass(AreaStatus status, RescuePhase phase, unsigned pass) {
        BeginPhase(phase, pass);
        std::uint64_t position = 0;
        while (auto area = job_.map.FindArea(status, position)) {
            for (std::uint64_t at = area->offset; at < area->end();) {
                const std::uint64_t end = SectorEnd(at, area->end());
                bool good = false;
                if (!Settle(at, static_cast<std::size_t>(end - at), AreaStatus::BadSector, good)) return false;
                at = end;
            }
            position = area->end();
        }
        return Save();
    }

    RescueJob& job_;
    std::uint64_t sector_;
    ByteBlock buffer_;
    std::chrono::steady_clock::time_point lastSave_;
    RescueResult result_;
};

}  // namespace

RescueResult RunRescue(RescueJob& job) { return Rescuer(job).Run(); }

}  // namespace kestrova
