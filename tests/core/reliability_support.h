// Volumes and sessions for the reliability tests: a volume that keeps every read it serves and
// stops serving after a budget (so a scan that would loop fails the test instead of hanging it),
// and a session wired to it with in-memory outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recovery/session.h"
#include "volume/memory_volume.h"

namespace kestrova::testing {

struct ReadRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Reads a MemoryVolume that outlives it; counts reads and bytes across every open of the volume.
struct ReadLedger {
    std::size_t reads = 0;
    std::uint64_t bytes = 0;
    std::size_t readBudget = SIZE_MAX;  // reads beyond it fail with EIO and mark the ledger
    bool overBudget = false;
    bool keepRanges = false;
    std::vector<ReadRange> ranges;
    // Reads that touch this range fail with failCode, as a bad stretch of a disk does.
    ReadRange failing{0, 0};
    int failCode = EIO;
};

class LedgerVolume final : public Volume {
public:
    LedgerVolume(MemoryVolume& bytes, ReadLedger& ledger) : bytes_(bytes), ledger_(ledger) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (++ledger_.reads > ledger_.readBudget) {
            ledger_.overBudget = true;
            return SystemError(EIO, "read budget spent");
        }
        const ReadRange& bad = ledger_.failing;
        if (bad.length > 0 && offset < bad.offset + bad.length && bad.offset < offset + buffer.size())
            return SystemError(ledger_.failCode, "bad stretch");
        auto read = bytes_.ReadAt(offset, buffer);
        if (read.ok()) {
            ledger_.bytes += read.value();
            if (ledger_.keepRanges && read.value() > 0) ledger_.ranges.push_back({offset, read.value()});
        }
        return read;
    }
    std::uint64_t Size() const override { return bytes_.Size(); }

private:
    MemoryVolume& bytes_;
    ReadLedger& ledger_;
};

// Every open of the session reads volume through ledger; every restore writes into a fresh
// MemoryOutput of outputCapacity bytes, kept in lastOutput.
struct LedgerSession {
    LedgerSession(RecoverySession& session, MemoryVolume& volume, ReadLedger& ledger, std::size_t outputCapacity) {
        session.openVolume = [&volume, &ledger](const std::string&) -> Result<std::unique_ptr<Volume>> {
            return std::unique_ptr<Volume>(std::make_unique<LedgerVolume>(volume, ledger));
        };
        session.createOutput = [this, outputCapacity](const OutputRequest&) -> Result<std::unique_ptr<OutputSink>> {
            lastOutput = std::make_shared<MemoryOutput>(outputCapacity);
            struct Shared final : OutputSink {
                explicit Shared(std::shared_ptr<MemoryOutput> inner) : inner_(std::move(inner)) {}
                Status Write(std::span<const std::uint8_t> bytes) override { return inner_->Write(bytes); }
                std::shared_ptr<MemoryOutput> inner_;
            };
            return std::unique_ptr<OutputSink>(std::make_unique<Shared>(lastOutput));
        };
    }
    std::shared_ptr<MemoryOutput> lastOutput;
};

}  // namespace kestrova::testing
