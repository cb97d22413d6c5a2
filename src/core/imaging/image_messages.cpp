#include "imaging/image_messages.h"

#include <filesystem>

#include "imaging/byte_amount_text.h"

namespace kestrova {

namespace {

// Two amounts that read the same once rounded are told apart by their exact bytes.
std::pair<std::u16string, std::u16string> TwoAmounts(std::uint64_t a, std::uint64_t b) {
    std::u16string first = FormatByteAmount(a), second = FormatByteAmount(b);
    // Equal amounts keep the rounded form, since two matching figures are then correct. If 5000001
    // and 5000000 rounded to one text, they would read "5000001 bytes" and "5000000 bytes".
    if (a != b && first == second) {
        first = FromUtf8(std::to_string(a) + " bytes");
        second = FromUtf8(std::to_string(b) + " bytes");
    }
    return {first, second};
}

// "<what>16 GB; the folder's disk has 4 GB free."
std::u16string NeedsRoom(std::u16string_view what, std::uint64_t neededBytes, std::uint64_t freeBytes) {
    auto [needed, free] = TwoAmounts(neededBytes, freeBytes);
    return std::u16string(what) + needed + u"; the folder's disk has " + free + u" free.";
}

}  // namespace

std::u16string FormatImageTooLarge(std::uint64_t imageBytes, std::uint64_t diskBytes) {
    // In the disk list's unit, whole MB of 1,000,000 bytes cut as the list cuts them, so that
    // the disk's size reads as the row the user picked; two that read the same are told apart
    // by their bytes.
    constexpr std::uint64_t kBytesPerListedMB = 1'000'000;
    std::u16string image = FromUtf8(std::to_string(imageBytes / kBytesPerListedMB) + " MB");
    std::u16string disk = FromUtf8(std::to_string(diskBytes / kBytesPerListedMB) + " MB");
    if (image == disk) {
        image = FromUtf8(std::to_string(imageBytes) + " bytes");
        disk = FromUtf8(std::to_string(diskBytes) + " bytes");
    }
    return u"The image holds " + image + u"; the disk holds " + disk + u".";
}

std::u16string FormatConfirmWriteImage(const std::u16string& target) {
    return std::u16string(kConfirmWriteImage) + u"\n\n" + target;
}

std::u16string FormatConfirmWriteOver(const std::string& imagePath, std::uint64_t imageBytes, const std::string& target,
                                      std::uint64_t targetBytes) {
    // Only the last path component is shown: /home/backup.img reads backup.img, while the target
    // is shown as passed.
    const std::string imageName = std::filesystem::path(imagePath).filename().string();
    return u"Write " + FromUtf8(imageName) + u" (" + FormatByteAmount(imageBytes) + u") over " + FromUtf8(target) +
           u" (" + FormatByteAmount(targetBytes) + u")? Everything on it will be replaced.";
}

std::u16string FormatReadBackIdentical(std::uint64_t bytes, const std::string& target) {
    return u"Wrote " + FormatByteAmount(bytes) + u" to " + FromUtf8(target) + u" and read it back: identical.";
}

// The two offsets stay exact, unlike the rounded total, and are printed in the order given.
std::u16string FormatReadBackDiffers(std::uint64_t bytes, const std::string& target, std::uint64_t first,
                                     std::uint64_t last) {
    return u"Wrote " + FormatByteAmount(bytes) + u" to " + FromUtf8(target) + u" and read it back: bytes " +
           FromUtf8(std::to_string(first)) + u" to " + FromUtf8(std::to_string(last)) + u" differ from the image.";
}

std::u16string FormatReadBackFailed(std::uint64_t bytes, const std::string& target) {
    return u"Wrote " + FormatByteAmount(bytes) + u" to " + FromUtf8(target) + u" but could not read it back.";
}

std::u16string FormatReplaceImage(const std::string& imageName) {
    return u"Image file '" + FromUtf8(imageName) + u"' already exists. Replace it?";
}

std::u16string FormatImageNeedsRoom(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    return NeedsRoom(u"The image needs ", neededBytes, freeBytes);
}

std::u16string FormatFilesNeedRoom(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    return NeedsRoom(u"The files need ", neededBytes, freeBytes);
}

}  // namespace kestrova
