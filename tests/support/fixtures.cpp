/*
 * Unpacks zstd-compressed fixtures for the tests, reads their manifests, hashes bytes and runs the
 * command-line program as a child process. Apart from images the build has already unpacked,
 * whatever is written goes below one temporary directory per test process, made on first use and
 * removed at normal exit. The fixture functions unpack on the first request and return the same
 * path afterwards, so a test that changes such a file changes it for later callers too.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kestrova::testing {

namespace {

// The static's initialiser runs once, even when threads race to the first call, so all callers
// share one directory. The reference is to a heap object that is deliberately left allocated.
std::filesystem::path RunDir() {
    // Never destroyed: the exit handler below still needs it after static destructors ran.
    static const std::filesystem::path& dir = *new std::filesystem::path([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-tests-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
        // string and is read again afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        std::filesystem::path made(pattern);
        std::atexit([] {
            // The error_code overload keeps a failed removal from throwing out of an exit handler,
            // which would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(RunDir(), ignored);
        });
        return made;
    }());
    return dir;
}

void Decompress(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + from.string());
    std::ofstream out(to, std::ios::binary);
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    std::vector<char> input(ZSTD_DStreamInSize()), output(ZSTD_DStreamOutSize());
    while (in) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        // The last read usually comes up short and sets the fail bit, yet gcount still reports the
        // bytes it got. They are decompressed before the outer loop tests the stream again.
        ZSTD_inBuffer inBuffer{input.data(), static_cast<size_t>(in.gcount()), 0};
        while (inBuffer.pos < inBuffer.size) {
            // One input chunk can expand to more than one output buffer, so each pass starts with
            // an empty buffer and writes just the pos bytes produced.
            ZSTD_outBuffer outBuffer{output.data(), output.size(), 0};
            size_t result = ZSTD_decompressStream(stream, &outBuffer, &inBuffer);
            if (ZSTD_isError(result)) {
                ZSTD_freeDStream(stream);
                throw std::runtime_error("bad fixture " + from.string());
            }
            out.write(output.data(), static_cast<std::streamsize>(outBuffer.pos));
        }
    }
    ZSTD_freeDStream(stream);
}

}  // namespace

std::filesystem::path FixtureImage(const std::string& name) {
#ifdef KESTROVA_UNPACKED_FIXTURE_DIR
    // Unpacked by the build, once for every test process.
    if (std::filesystem::path built = std::filesystem::path(KESTROVA_UNPACKED_FIXTURE_DIR) / (name + ".img");
        std::filesystem::exists(built))
        return built;
#endif
    static std::mutex mutex;
    // Holding the lock over both the check and the unpacking stops a second thread from seeing a
    // half-written image as finished.
    std::lock_guard lock(mutex);
    std::filesystem::path unpacked = RunDir() / (name + ".img");
    if (!std::filesystem::exists(unpacked))
        Decompress(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (name + ".img.zst"), unpacked);
    return unpacked;
}

// Keeps the relative path below "files": "a/b.bin" is unpacked from "a/b.bin.zst" to
// "files/a/b.bin", with the parent folders made first.
std::filesystem::path FixtureFile(const std::string& relative) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::filesystem::path unpacked = RunDir() / "files" / relative;
    if (!std::filesystem::exists(unpacked)) {
        std::filesystem::create_directories(unpacked.parent_path());
        Decompress(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (relative + ".zst"), unpacked);
    }
    return unpacked;
}

std::vector<std::uint8_t> FixtureBytes(const std::string& name) {
    std::ifstream in(FixtureImage(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The counter is shared by all hints, so "cli" followed by "x" gives "cli-1" and "x-2", and a
// repeated hint still gets a new directory.
std::filesystem::path TempDir(const std::string& hint) {
    static int counter = 0;
    std::filesystem::path dir = RunDir() / (hint + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<ManifestEntry> ReadManifest(const std::string& name) {
    std::ifstream in(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (name + ".manifest"));
    if (!in) throw std::runtime_error("missing manifest " + name);
    std::vector<ManifestEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ManifestEntry entry;
        fields >> entry.sha256 >> entry.state >> entry.size;
        // The path is the rest of the line, so it may contain spaces; std::ws drops the blanks
        // after the size first.
        std::getline(fields >> std::ws, entry.path);
        entries.push_back(entry);
    }
    return entries;
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating null; the zero padding turns byte 10 into "0a", so a
    // SHA-256 digest always gives 64 characters.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string Sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Sha256Hex(bytes);
}

// Sends the child's output to files rather than pipes, so it can't block on a full pipe while the
// parent waits, and the results are read after it has ended.
int RunCliProcess(const std::vector<std::string>& arguments, std::string* out, std::string* err) {
    std::filesystem::path outFile = TempDir("cli") / "out", errFile = outFile.parent_path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{KESTROVA_CLI_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers borrow the strings in all, which must stay unchanged until the spawn call
    // returns.
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, KESTROVA_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start kestrova-cli");
    int status = 0;
    waitpid(pid, &status, 0);
    auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    if (out) *out = slurp(outFile);
    if (err) *err = slurp(errFile);
    // A child ended by a signal reports 128 plus the signal number, as shells do: SIGKILL, 9,
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kestrova::testing
