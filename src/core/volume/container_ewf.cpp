// Expert Witness (E01) images through libewf: the segment files .E02... are found beside the
// first by the library's own naming rules.
#include <libewf.h>

#include <vector>

#include "volume/container_volume.h"
#include "volume/container_words.h"

namespace kestrova {

namespace {

// The library's last words on a failure, for the context of an error; the error is freed.
std::string TakeError(libewf_error_t*& error) {
    // A library call can report failure without filling in an error, and the text functions must
    // not be given a null one.
    if (error == nullptr) return "unknown failure";
    char text[512] = {};
    libewf_error_sprint(error, text, sizeof text);
    // Freeing through the reference also clears the caller's pointer, so the same variable can go
    // into the next library call.
    libewf_error_free(&error);
    return text;
}

// Owns one libewf handle from Open to destruction. Open has to succeed before the other methods
// are used, since they pass the handle on without checking it and DamagedRanges depends on the
// sector size Open reads.
class EwfReader final : public ContainerReader {
public:
    // Also runs after an Open that failed part way, so the handle may be null, or initialized but
    // never opened. Errors from closing have nowhere to go and are only freed.
    ~EwfReader() override {
        libewf_error_t* error = nullptr;
        if (handle_ != nullptr) {
            libewf_handle_close(handle_, &error);
            libewf_handle_free(&handle_, &error);
        }
        if (error != nullptr) libewf_error_free(&error);
    }

    // Opens all segments as one image, then reads its size and sector size. Each early return
    // leaves the handle to the destructor, so no failure path frees it here.
    Status Open(const std::string& path) {
        libewf_error_t* error = nullptr;
        if (libewf_handle_initialize(&handle_, &error) != 1) return SystemError(ENOMEM, TakeError(error));
        std::vector<std::string> names = SegmentNames(path);
        // The library takes an array of C strings. These point into names, which must stay alive
        // and unchanged until libewf_handle_open returns.
        std::vector<char*> pointers;
        for (std::string& name : names) pointers.push_back(name.data());
        if (libewf_handle_open(handle_, pointers.data(), static_cast<int>(pointers.size()), LIBEWF_OPEN_READ, &error) !=
            1) {
            // Called only to free the error: the message below is worded for the user, and the
            // library's text is dropped.
            TakeError(error);
            return UnreadableContainer(path, ContainerFormat::Ewf, "a segment file is missing, cut short or damaged");
        }
        // Sets how the acquiry_date that CaseData reads later is written. A failure here costs
        // only the date's form, so the error is freed and opening goes on.
        libewf_handle_set_header_values_date_format(handle_, LIBEWF_DATE_FORMAT_ISO8601, &error);
        if (error != nullptr) libewf_error_free(&error);
        size64_t size = 0;
        std::uint32_t sector = 0;
        // A sector size of zero is refused as well, because DamagedRanges multiplies by it and
        // every damaged range would come out empty.
        if (libewf_handle_get_media_size(handle_, &size, &error) != 1 ||
            libewf_handle_get_bytes_per_sector(handle_, &sector, &error) != 1 || sector == 0)
            return UnreadableContainer(path, ContainerFormat::Ewf, TakeError(error));
        size_ = size;
        sectorSize_ = sector;
        return {};
    }

    // Reads at an absolute offset of the media, not of a segment file. A negative result becomes
    // EIO with the offset and the library's text; otherwise the count returned may be smaller than
    // the buffer.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        libewf_error_t* error = nullptr;
        const ssize_t got =
            libewf_handle_read_random(handle_, buffer.data(), buffer.size(), static_cast<off64_t>(offset), &error);
        if (got < 0) return SystemError(EIO, "E01 read at " + std::to_string(offset) + ": " + TakeError(error));
        return static_cast<std::size_t>(got);
    }

    std::uint64_t Size() const override { return size_; }

    // libewf reads a chunk whose checksum fails as zeros and keeps its sectors in a list that
    // only grows; the list is asked after every read.
    std::vector<OffsetRange> DamagedRanges() override {
        libewf_error_t* error = nullptr;
        std::uint32_t count = 0;
        // When the count can't be had, the ranges gathered by earlier calls are still returned.
        if (libewf_handle_get_number_of_checksum_errors(handle_, &count, &error) != 1) {
            TakeError(error);
            return damaged_;
        }
        // damaged_ holds one entry per library index, so its size is the next index to fetch: with
        // 2 ranges kept and a count of 3, only index 2 is asked for.
        for (std::uint32_t index = static_cast<std::uint32_t>(damaged_.size()); index < count; ++index) {
            std::uint64_t first = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(handle_, index, &first, &sectors, &error) != 1) {
                TakeError(error);
                // Stops instead of skipping the entry: a gap would break the match between
                // damaged_ and the library's indexes, and the next call would start at the wrong
                // one. The failed index is tried again then.
                break;
            }
            // Sectors become a half-open byte range: first 100 and 64 sectors of 512 bytes give
            // 51200 up to, but not including, 83968.
            damaged_.push_back({first * sectorSize_, (first + sectors) * sectorSize_});
        }
        return damaged_;
    }

    // Gives a value for every opened image. A field the image lacks is an empty string, so callers
    // have to test the fields and not just the optional.
    std::optional<ImageCaseData> CaseData() override {
        ImageCaseData data;
        data.caseNumber = HeaderValue("case_number");
        data.evidenceNumber = HeaderValue("evidence_number");
        data.examiner = HeaderValue("examiner_name");
        data.description = HeaderValue("description");
        data.acquired = HeaderValue("acquiry_date");
        data.md5 = HashValue("MD5");
        data.sha1 = HashValue("SHA1");
        return data;
    }

private:
    // A header value, or nothing when the image has none of that name.
    std::string HeaderValue(const std::string& name) {
        libewf_error_t* error = nullptr;
        std::uint8_t text[256] = {};
        const int found = libewf_handle_get_utf8_header_value(
            handle_, reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), text, sizeof text, &error);
        // A missing value is not an error for the caller, so whatever the library reported is
        // freed and the result becomes an empty string.
        if (error != nullptr) libewf_error_free(&error);
        return found == 1 ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }

    // Works as HeaderValue does, but on the hashes stored in the image. Nothing is computed from
    // the media here, so an image without a stored hash gives an empty string.
    std::string HashValue(const std::string& name) {
        libewf_error_t* error = nullptr;
        std::uint8_t text[128] = {};
        const int found = libewf_handle_get_utf8_hash_value(handle_, reinterpret_cast<const std::uint8_t*>(name.data()),
                                                            name.size(), text, sizeof text, &error);
        if (error != nullptr) libewf_error_free(&error);
        return found == 1 ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }

    // The segments the library's naming rules find beside path; path alone when they find
    // none (a first segment renamed away from .E01).
    static std::vector<std::string> SegmentNames(const std::string& path) {
        libewf_error_t* error = nullptr;
        char** names = nullptr;
        int count = 0;
        std::vector<std::string> found;
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) == 1) {
            for (int i = 0; i < count; ++i) found.emplace_back(names[i]);
            // The names belong to the library and are freed here, which is why they are copied
            // into found first.
            libewf_glob_free(names, count, &error);
        }
        if (error != nullptr) libewf_error_free(&error);
        // Keeps the list from ever being empty, so Open always has at least the path it was given
        // to try.
        if (found.empty()) found.push_back(path);
        return found;
    }

    libewf_handle_t* handle_ = nullptr;
    std::uint64_t size_ = 0;
    // Replaced by the image's own value in Open, which never stores zero.
    std::uint64_t sectorSize_ = 512;
    // Grows across calls and is never cleared; its order is the library's order of checksum
    // errors.
    std::vector<OffsetRange> damaged_;
};

}  // namespace

// A reader whose Open fails is destroyed on return, and its destructor releases the handle; the
// caller gets either a usable reader or the error.
Result<std::unique_ptr<ContainerReader>> OpenEwfReader(const std::string& path) {
    auto reader = std::make_unique<EwfReader>();
    if (Status opened = reader->Open(path); !opened.ok()) return opened.error();
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace kestrova
