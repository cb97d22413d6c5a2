// Fixture images: committed compressed (zstd) under tests/fixtures with a manifest of the
// original files' SHA-256; unpacked once per test run into a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::testing {

// The unpacked image "name.img" for tests/fixtures/name.img.zst (unpacked on first use).
std::filesystem::path FixtureImage(const std::string& name);
// The unpacked file for tests/fixtures/<relative>.zst under its own name ("containers/disk.E01"),
// so that the files one names (segments, extents, parents) unpack beside it.
std::filesystem::path FixtureFile(const std::string& relative);
// The whole image as bytes.
std::vector<std::uint8_t> FixtureBytes(const std::string& name);
// A fresh temporary folder for one test, removed at exit of the test binary.
std::filesystem::path TempDir(const std::string& hint);
// The lines of tests/fixtures/<name>.manifest ("sha256  state  path" per file).
struct ManifestEntry {
    std::string sha256;
    std::string state;  // "live" or "deleted"
    std::string path;   // path inside the volume, "/" separated
    std::uint64_t size = 0;
};
std::vector<ManifestEntry> ReadManifest(const std::string& name);
// SHA-256 of bytes or of a file, as lowercase hex.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);
std::string Sha256OfFile(const std::filesystem::path& path);
// Runs kestrova-cli with arguments (no shell); returns the exit status and fills stdout/stderr.
int RunCliProcess(const std::vector<std::string>& arguments, std::string* out, std::string* err);

}  // namespace kestrova::testing
