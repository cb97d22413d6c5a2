/*
 * Shows the refusal for the errors IsNotAVolume accepts; RefuseNonVolume passes it the kind
 * check's error, and other failures return false without a message.
 */
#include "recovery/volume_refusal.h"

#include "volume/volume_kind.h"

namespace kestrova {

bool ShowIfNotAVolume(RecoveryHost& host, const Error& error) {
    if (!IsNotAVolume(error)) return false;
    host.ShowMessage(MessageForm::Product, kNeitherDiskNorImage);
    return true;
}

bool RefuseNonVolume(RecoveryHost& host, const std::string& volumePath) {
    Status kind = CheckVolumeKind(volumePath);
    return !kind.ok() && ShowIfNotAVolume(host, kind.error());
}

}  // namespace kestrova
