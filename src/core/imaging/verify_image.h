// "image verify": an Expert Witness image stores the MD5 and SHA-1 of the disk's bytes as they
// were acquired; reading the whole disk back through the library and hashing it again shows
// whether the image still holds those bytes.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kestrova {

struct StoredHashCheck {
    std::string algorithm;  // "MD5", "SHA-1"
    std::string stored;     // lowercase hex, as the image keeps it
    std::string computed;   // lowercase hex, of the data read now
    bool Matches() const { return stored == computed; }
};

// The checks of each hash the image at path stores. An image that is no E01, or stores no hash,
// fails with kContainerRefusedCode and words; a read that fails (a chunk whose checksum fails)
// fails with its own error.
Result<std::vector<StoredHashCheck>> VerifyStoredHashes(const std::string& path);

}  // namespace kestrova
