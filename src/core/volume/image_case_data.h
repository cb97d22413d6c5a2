// An image's case data, apart from the container volume that reads it, so that the words for it
// (volume/container_words.h) need no container.
#pragma once

#include <string>

namespace kestrova {

// What an Expert Witness image says of its acquisition, as the examiner's tool wrote it; empty
// fields were not written. The hashes are lowercase hex of the disk's bytes at acquisition.
struct ImageCaseData {
    std::string caseNumber;
    std::string evidenceNumber;
    std::string examiner;
    std::string description;
    std::string acquired;  // ISO 8601, as libewf gives it
    std::string md5;
    std::string sha1;
};

}  // namespace kestrova
