/*
 * Reads a container's whole disk once, in chunks, feeding each chunk to an MD5 and a SHA-1
 * context, and pairs the results with the hashes the container stores. Files of another format,
 * and images that store neither hash, are turned away before any hashing starts. A mismatch is not
 * an error here: it comes back as a check whose two strings differ, while a failed read ends the
 * run with no checks.
 */
#include "imaging/verify_image.h"

#include <openssl/evp.h>

#include <memory>

#include "volume/container_volume.h"
#include "volume/container_words.h"
#include "volume/disk_file.h"

namespace kestrova {

namespace {

constexpr std::size_t kVerifyChunk = 1 << 20;

struct DigestFreer {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFreer>;

Digest StartDigest(const EVP_MD* kind) {
    Digest digest(EVP_MD_CTX_new());
    // A context that can't be initialised becomes null too, so the caller has one test for both
    // failures.
    if (digest && EVP_DigestInit_ex(digest.get(), kind, nullptr) != 1) digest.reset();
    return digest;
}

std::string FinishHex(EVP_MD_CTX* digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest, value, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: 0xA7 gives "a", then "7".
        hex += kHex[value[i] >> 4];
        hex += kHex[value[i] & 0x0F];
    }
    return hex;
}

// Matches() compares exactly and FinishHex writes lowercase, so a stored "A7" must become "a7"
// first.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

Result<std::vector<StoredHashCheck>> VerifyStoredHashes(const std::string& path) {
    const ContainerFormat format = ContainerFormatOf(path);
    if (format != ContainerFormat::Ewf) return NoStoredHash(path, format);
    auto volume = OpenDiskFile(path);
    if (!volume.ok()) return volume.error();
    auto* container = dynamic_cast<ContainerVolume*>(volume->get());
    const std::optional<ImageCaseData> data = container != nullptr ? container->CaseData() : std::nullopt;
    if (!data || (data->md5.empty() && data->sha1.empty())) return NoStoredHash(path, format);

    Digest md5 = StartDigest(EVP_md5()), sha1 = StartDigest(EVP_sha1());
    if (!md5 || !sha1) return SystemError(ENOMEM, "hash contexts");
    std::vector<std::uint8_t> buffer(kVerifyChunk);
    Volume& disk = **volume;
    for (std::uint64_t offset = 0; offset < disk.Size();) {
        auto got = disk.ReadAt(offset, buffer);
        if (!got.ok()) return got.error();
        // Zero bytes before Size() would leave offset unchanged and loop forever; a merely short
        // read is fine, as offset advances by what came.
        if (*got == 0) return SystemError(EIO, "the data ends at byte " + std::to_string(offset));
        EVP_DigestUpdate(md5.get(), buffer.data(), *got);
        EVP_DigestUpdate(sha1.get(), buffer.data(), *got);
        offset += *got;
    }
    std::vector<StoredHashCheck> checks;
    // Should FinishHex fail, its empty string can't match, since the stored hash is not empty
    // here.
    if (!data->md5.empty()) checks.push_back({"MD5", Lower(data->md5), FinishHex(md5.get())});
    if (!data->sha1.empty()) checks.push_back({"SHA-1", Lower(data->sha1), FinishHex(sha1.get())});
    return checks;
}

}  // namespace kestrova
