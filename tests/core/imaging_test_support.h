// Bytes, files and sessions for the image command tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recovery/session.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"

namespace kestrova::testing {

// The same size and seed give the same bytes on every platform, as the standard fixes mt19937's
// sequence. Tests use different seeds to tell an image's bytes from those it replaces.
inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Replaces what the file held. The stream is closed on return, so the bytes can be read through
// another descriptor at once.
inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A path that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the session open every volume as this in-memory one.
inline void UseMemoryVolume(RecoverySession& session, std::shared_ptr<MemoryVolume> volume) {
    // The lambda holds a share of the volume, so it lives as long as the session can open it. The
    // path is ignored.
    session.openVolume = [volume](const std::string&) -> Result<std::unique_ptr<Volume>> {
        // The caller owns and destroys what it opens, so each open gets a thin wrapper. All
        // wrappers read the one volume, so failures armed on it reach them.
        struct Shared final : Volume {
            explicit Shared(std::shared_ptr<MemoryVolume> inner) : inner_(std::move(inner)) {}
            Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
                return inner_->ReadAt(offset, buffer);
            }
            std::uint64_t Size() const override { return inner_->Size(); }
            std::shared_ptr<MemoryVolume> inner_;
        };
        return std::unique_ptr<Volume>(new Shared(volume));
    };
}

// Makes the session create every output as a sink that writes into this in-memory one, which
// outlives the command.
inline void UseMemoryOutput(RecoverySession& session, std::shared_ptr<MemoryOutput> output) {
    // The request is ignored too: no file is created under the requested name. Dropping the sink
    // drops only the wrapper, and the test can still read the bytes.
    session.createOutput = [output](const OutputRequest&) -> Result<std::unique_ptr<OutputSink>> {
        struct Shared final : OutputSink {
            explicit Shared(std::shared_ptr<MemoryOutput> inner) : inner_(std::move(inner)) {}
            Status Write(std::span<const std::uint8_t> bytes) override { return inner_->Write(bytes); }
            std::shared_ptr<MemoryOutput> inner_;
        };
        return std::unique_ptr<OutputSink>(new Shared(output));
    };
}

}  // namespace kestrova::testing
