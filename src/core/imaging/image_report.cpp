#include "imaging/image_report.h"

#include "host/volume_refusal.h"
#include "volume/container_words.h"
#include "volume/partition_volume.h"
#include "volume/volume_kind.h"

namespace kestrova {

ImageReport OpenFailureReport(const Error& error, const std::string& volumePath) {
    if (IsNotAVolume(error)) return ImageReport::Refused(MessageForm::Product, kNeitherDiskNorImage);
    if (IsContainerRefusal(error)) return ImageReport::Refused(MessageForm::Error, FromUtf8(error.context));
    // A start past the disk's end is said in words, not as a file that is missing.
    if (auto words = NoSuchVolumeWords(volumePath)) return ImageReport::Refused(MessageForm::Error, FromUtf8(*words));
    return ImageReport::SystemFailure(error.code);
}

void TellImageReport(RecoveryHost& host, const ImageReport& report) {
    if (report.errorCode != 0) host.ShowLastError(report.errorCode);
    if (!report.words.empty()) host.ShowMessage(report.form, report.words);
}

}  // namespace kestrova
