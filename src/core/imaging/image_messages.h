// The words of the image commands.
#pragma once

#include <string>

#include "base/text.h"
#include "recovery/messages.h"

namespace kestrova {

using messages::kSelectFolder;
inline constexpr const char16_t* kSelectDiskFirst = messages::kSelectDisk;
inline constexpr char16_t kConfirmWriteImage[] =
    u"Current disk data will be erased. Be sure the proper disk image will be used. Continue?";
inline constexpr char16_t kCantWriteSystemDrive[] = u"Sorry, can't write image to the current system drive!";
// Copying a volume onto itself would destroy what it reads.
inline constexpr char16_t kImageIsTheDisk[] = u"Sorry, the image file and the disk are the same!";

// "Image file '%s' has been saved." with the image's full name.
inline std::u16string FormatImageSaved(const std::string& imageName) {
    return u"Image file '" + FromUtf8(imageName) + u"' has been saved.";
}

}  // namespace kestrova
