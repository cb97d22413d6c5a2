/*
 * Turns an error, a path or a classified boot sector into the words that refuse a volume. The
 * functions returning bool show at most one box, and false means that nothing was shown.
 */
#include "host/volume_refusal.h"

#include "base/text.h"
#include "host/messages.h"
#include "volume/container_words.h"
#include "volume/partition_volume.h"
#include "volume/volume_kind.h"

namespace kestrova {

bool ShowIfNotAVolume(RecoveryHost& host, const Error& error) {
    if (!IsNotAVolume(error)) return false;
    host.ShowMessage(MessageForm::Product, kNeitherDiskNorImage);
    return true;
}

bool ShowIfContainerRefused(RecoveryHost& host, const Error& error) {
    if (!IsContainerRefusal(error)) return false;
    host.ShowMessage(MessageForm::Error, FromUtf8(error.context));
    return true;
}

bool RefuseNonVolume(RecoveryHost& host, const std::string& volumePath) {
    Status kind = CheckVolumeKind(volumePath);
    // A check that fails for another reason also gives false, so true here means refused and
    // shown, not merely unreadable.
    return !kind.ok() && ShowIfNotAVolume(host, kind.error());
}

bool ShowNoSuchVolume(RecoveryHost& host, const std::string& volumePath) {
    auto words = NoSuchVolumeWords(volumePath);
    if (!words) return false;
    host.ShowMessage(MessageForm::Error, FromUtf8(*words));
    return true;
}

std::u16string UnreadHeadText(const BootSectorClass& classified) {
    if (!classified.IsAmbiguous()) return messages::kUnsupported;
    std::string names;
    // The separator goes in only once names holds something: "NTFS", then "NTFS and FAT32".
    for (FileSystemKind kind : classified.Accepted())
        names += (names.empty() ? "" : " and ") + std::string(ClassifiedKindName(kind));
    return Widen("The boot sector reads as both " + names);
}

}  // namespace kestrova
