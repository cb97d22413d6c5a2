/*
 * Builds the sentences a user reads about disk-image containers. The functions that return an
 * Error put kContainerRefusedCode on it, so IsContainerRefusal recognises them whichever one made
 * it, and the text travels as the error's context. CaseDataText is the exception: it returns plain
 * text describing an image's case data. Nothing here opens a file or keeps state, so callers
 * supply the paths, formats and reasons that go into the words.
 */
#include "volume/container_words.h"

#include "volume/image_case_data.h"

namespace kestrova {

Error EncryptedContainer(const std::string& method) {
    return SystemError(kContainerRefusedCode, "This image is encrypted (" + method + "): Kestrova can't read it");
}

Error ZstdQcow() {
    return SystemError(kContainerRefusedCode,
                       "This qcow2 image is compressed with zstd, which Kestrova can't read; convert it with qemu-img "
                       "convert -c -O qcow2");
}

Error MissingParent(const std::string& path, const std::string& parent) {
    return SystemError(kContainerRefusedCode, path + " holds only the changes to its parent image " + parent +
                                                  ", which isn't beside it; put the parent there to read this image");
}

Error ContainerNotWritable(const std::string& path, ContainerFormat format) {
    return SystemError(kContainerRefusedCode, path + " is a " + std::string(ContainerFormatName(format)) +
                                                  " image, which Kestrova only reads; write to a disk or a raw image");
}

// Images other than Ewf are told that their format stores no hash; an Ewf image is told that this
// one file has none.
Error NoStoredHash(const std::string& path, ContainerFormat format) {
    if (format != ContainerFormat::Ewf)
        return SystemError(kContainerRefusedCode,
                           path + " is a " + std::string(ContainerFormatName(format)) +
                               " image, which stores no hash of its data; only E01 images can be verified");
    return SystemError(kContainerRefusedCode, path + " stores no hash of its data to check it against");
}

// Empty fields are skipped with their labels. The separator depends on the text so far, not on the
// field's position: with only evidence "EV-1" and examiner "Ada" set, the result is "evidence
// EV-1; examiner Ada", with no leading "; ".
std::string CaseDataText(const ImageCaseData& data) {
    std::string text;
    auto add = [&text](const char* name, const std::string& value) {
        if (!value.empty()) text += (text.empty() ? "" : "; ") + std::string(name) + " " + value;
    };
    add("case", data.caseNumber);
    add("evidence", data.evidenceNumber);
    add("examiner", data.examiner);
    add("description", data.description);
    add("acquired", data.acquired);
    add("MD5", data.md5);
    add("SHA-1", data.sha1);
    return text;
}

// The reason in why ends the sentence as given, so it should read well after a colon.
Error UnreadableContainer(const std::string& path, ContainerFormat format, const std::string& why) {
    return SystemError(kContainerRefusedCode,
                       path + " can't be read as a " + std::string(ContainerFormatName(format)) + " image: " + why);
}

}  // namespace kestrova
