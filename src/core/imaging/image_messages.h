// The words of the image commands.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"
#include "host/messages.h"

namespace kestrova {

using messages::kSelectFolder;
inline constexpr char16_t kConfirmWriteImage[] =
    u"Current disk data will be erased. Be sure the proper disk image will be used. Continue?";
// Write image's first question: the words above, a blank line, then the target as the host
// names it ("/dev/sdb1 (SanDisk Cruzer 16 GB)"), so the wrong disk is seen before Yes.
std::u16string FormatConfirmWriteImage(const std::u16string& target);
inline constexpr char16_t kCantWriteSystemDrive[] = u"Sorry, can't write image to the current system drive!";
// Copying a volume onto itself would destroy what it reads.
inline constexpr char16_t kImageIsTheDisk[] = u"Sorry, the image file and the disk are the same!";

// Write image's questions once the image is chosen, and what the read-back found.
inline constexpr char16_t kUnknownImageContents[] =
    u"This file holds no file system or partition table that Kestrova knows. Write it anyway?";
// "The image holds 67 MB; the disk holds 1 MB.", in the disk list's MB of 1,000,000 bytes.
std::u16string FormatImageTooLarge(std::uint64_t imageBytes, std::uint64_t diskBytes);
// "Write image.img (64 MB) over /dev/sdb1 (16 GB)? Everything on it will be replaced."
std::u16string FormatConfirmWriteOver(const std::string& imagePath, std::uint64_t imageBytes, const std::string& target,
                                      std::uint64_t targetBytes);
// "Wrote 64 MB to /dev/sdb1 and read it back: identical."
std::u16string FormatReadBackIdentical(std::uint64_t bytes, const std::string& target);
// "Wrote 64 MB to /dev/sdb1 and read it back: bytes 4096 to 8191 differ from the image."
std::u16string FormatReadBackDiffers(std::uint64_t bytes, const std::string& target, std::uint64_t first,
                                     std::uint64_t last);
// "Wrote 64 MB to /dev/sdb1 but could not read it back."
std::u16string FormatReadBackFailed(std::uint64_t bytes, const std::string& target);

// Create image's question before it replaces an image, and its refusal when the folder lacks room.
std::u16string FormatReplaceImage(const std::string& imageName);
// "The image needs 16 GB; the folder's disk has 4 GB free."
std::u16string FormatImageNeedsRoom(std::uint64_t neededBytes, std::uint64_t freeBytes);
// A batch restore's refusal in the same words: "The files need 3 GB; the folder's disk has 1 GB free."
std::u16string FormatFilesNeedRoom(std::uint64_t neededBytes, std::uint64_t freeBytes);

// "Image file '%s' has been saved." with the image's full name.
inline std::u16string FormatImageSaved(const std::string& imageName) {
    return u"Image file '" + FromUtf8(imageName) + u"' has been saved.";
}

}  // namespace kestrova
